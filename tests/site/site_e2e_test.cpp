// kestrin site end to end: a real mosquitto, real bridges (kestrin read
// --mqtt --events on kestrin-sim) and the console, over HTTP as the page and
// a monitoring system meet it. Every wait is for an event (a line, a reply,
// a scrape), bounded.
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

#include "mqtt/broker.h"
#include "mqtt/kestrin_run.h"

namespace {

constexpr char kPassword[] = "s3cret pass";

// Asks the system for an unused loopback port by listening on port 0 and returns that port once
// the probe closes on return. It returns 0 if the listen fails.
quint16 FreePort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A status of 0 means no HTTP status arrived, as after an abort or a refused connection. json()
// gives an empty object when the body is not a JSON object.
struct Reply {
  int status = 0;
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One HTTP request, waited for (the event loop runs meanwhile).
Reply Call(QNetworkAccessManager& net, const QByteArray& verb, const QString& url, const QByteArray& body = {},
           const QList<QPair<QByteArray, QByteArray>>& headers = {}, bool login = true) {
  QNetworkRequest req{QUrl(url)};
  // The login header is set before the extra headers, so a caller's own Authorization header
  // replaces it. The "a wrong password" case relies on this with login false.
  if (login) req.setRawHeader("Authorization", "Basic " + (QByteArray("kestrin:") + kPassword).toBase64());
  for (const auto& [name, value] : headers) req.setRawHeader(name, value);
  QNetworkReply* r = net.sendCustomRequest(req, verb, body);
  // Waits up to 20 s while the event loop runs. On timeout the reply is aborted, so it finishes
  // with status 0 and the caller's status check fails instead of hanging.
  if (!QTest::qWaitFor([r] { return r->isFinished(); }, 20000)) r->abort();
  Reply out{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll()};
  // The reply is owned by the caller's manager and is deleted on a later pass of the event loop,
  // after its status and body were copied out.
  r->deleteLater();
  return out;
}

// A console on the broker, its HTTP port its own.
struct Site {
  // port is declared before base and proc, so it is initialised first; both of those use it. The
  // extra arguments are appended after the broker URL and the HTTP address.
  Site(const QString& url, const QStringList& more = {})
      : port(FreePort()),
        base(QStringLiteral("http://127.0.0.1:%1").arg(port)),
        proc(QStringList{"site", "--mqtt", url, "--http", QStringLiteral("127.0.0.1:%1").arg(port)} + more) {}
  bool serving() {
    // Stops waiting as soon as the process exits, then reports true only if "serving" reached
    // stderr. A console that quits on bad options returns false at once rather than after 15 s.
    return QTest::qWaitFor([&] { return proc.err().contains("serving") || proc.process().state() == QProcess::NotRunning; },
                           15000) &&
           proc.err().contains("serving");
  }
  quint16 port;
  QString base;
  Kestrin proc;
};

QString WritePassword(const QTemporaryDir& dir) {
  QFile f(dir.filePath("site.pw"));
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(kPassword) + '\n');
  // The password file is left readable and writable only by its owner.
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  return f.fileName();
}

}  // namespace

class SiteE2eTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // One broker, password file and site URL serve every test in this class.
    QVERIFY(broker_.start());
    passwordFile_ = WritePassword(dir_);
    url_ = broker_.url("site");
  }

  // The page's path: the console is up before the readers; an arrive comes
  // live, the tag moves to a second reader, a gain request gets the
  // bridge's response, and the history has the visits.
  void ArriveMoveAndRequestReachThePage() {
    QFile names(dir_.filePath("names"));
    QVERIFY(names.open(QIODevice::WriteOnly));
    // The name is checked on the live arrive event below.
    names.write("0012D687 Alice\n");
    names.close();
    QFile zones(dir_.filePath("readers"));
    QVERIFY(zones.open(QIODevice::WriteOnly));
    // Gives KT000008 a zone, checked later as in_zones on the retained place of the tag.
    zones.write("# reader zone\nKT000008 zone.gate_2\n");
    zones.close();
    // The state folder lies in the shared temporary folder, so the console restarted at the end of
    // this test reads the same history.
    const QString state = dir_.filePath("state");
    Site site(url_, {"--password-file", passwordFile_, "--tag-names", names.fileName(), "--readers", zones.fileName(),
                     "--state-dir", state, "--publish", "--mqtt-discovery"});
    QVERIFY2(site.serving(), site.proc.err().constData());
    QNetworkAccessManager net;

    // The live events, open before the first reader.
    QNetworkRequest live{QUrl(site.base + "/api/events")};
    live.setRawHeader("Authorization", "Basic " + (QByteArray("kestrin:") + kPassword).toBase64());
    QNetworkReply* events = net.get(live);
    QByteArray stream;
    // Every chunk of the event stream is appended as it arrives; the waits below search the whole
    // text so far.
    connect(events, &QNetworkReply::readyRead, [&] { stream += events->readAll(); });
    // The stream's opening comment line shows the console has the client registered, so the first
    // arrive cannot be missed.
    QVERIFY(QTest::qWaitFor([&] { return stream.contains(": open"); }, 10000));

    SimProcess simA({"--serial", "KT000007", "--speed", "4", "--tags", "0012D687"});
    QVERIFY(simA.start());
    // Only this bridge gets --mqtt-control, so requests to KT000007 are answered while those to
    // KT000008 are refused with 409.
    Kestrin bridgeA(ReadArgs(simA, url_, {"--events", "--absent-after", "3", "--mqtt-control"}));
    QVERIFY2(QTest::qWaitFor([&] { return stream.contains("event: arrive"); }, 20000), stream.constData());
    const qsizetype at = stream.indexOf("event: arrive");
    // Takes the line after "event: arrive" and drops its first six characters, "data: ", leaving
    // the JSON payload. For example "data: {...}" becomes "{...}".
    const QByteArray data = stream.mid(at).split('\n').value(1).mid(6);
    const QJsonObject arrive = QJsonDocument::fromJson(data).object();
    QCOMPARE(arrive.value("tag").toString(), QString("0012D687"));
    QCOMPARE(arrive.value("reader").toString(), QString("KT000007"));
    QCOMPARE(arrive.value("name").toString(), QString("Alice"));

    // The reader's settings as controls: a gain, and the bridge's own sentence.
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"},
                                                     {"Origin", site.base.toUtf8()}};
    const Reply gain = Call(net, "POST", site.base + "/api/readers/KT000007/request", R"({"set":{"gain":3}})", json);
    QCOMPARE(gain.status, 200);
    QCOMPARE(gain.json().value("status").toString(), QString("done"));
    // The accepted gain must also come back on the live stream as a setting of that reader.
    QVERIFY(QTest::qWaitFor([&] { return stream.contains(R"("key":"gain","reader":"KT000007","value":3)"); }, 10000));
    const Reply out = Call(net, "POST", site.base + "/api/readers/KT000007/request", R"({"set":{"gain":8}})", json);
    QCOMPARE(out.status, 400);
    QCOMPARE(out.json().value("status").toString(), QString("out-of-range"));

    // A second reader, whose bridge takes no requests, sees the tag later: it moved.
    SimProcess simB({"--serial", "KT000008", "--speed", "4", "--tags", "0012D687"});
    QVERIFY(simB.start());
    Kestrin bridgeB(ReadArgs(simB, url_, {"--events", "--absent-after", "3"}));
    // A stream event that names KT000008 with a since time shows the tag's place has changed to
    // the second reader.
    QVERIFY(QTest::qWaitFor([&] { return stream.contains(R"("reader":"KT000008","since")"); }, 20000));
    // The tag is asked for in lower case and still found.
    const QJsonObject tag = Call(net, "GET", site.base + "/api/tags/0012d687").json();
    QCOMPARE(tag.value("reader").toString(), QString("KT000008"));
    // Both simulators keep the tag in their field, so it is present at two readers at once.
    QCOMPARE(tag.value("present_at").toArray().size(), 2);
    QCOMPARE(tag.value("moves").toArray().first().toObject().value("to").toString(), QString("KT000008"));
    const Reply off = Call(net, "POST", site.base + "/api/readers/KT000008/request", R"({"get":"rssi_level"})", json);
    QCOMPARE(off.status, 409);
    const QJsonArray readers = Call(net, "GET", site.base + "/api/readers").json().value("readers").toArray();
    QCOMPARE(readers.size(), 2);
    // The second reader listed is expected to be the one whose bridge takes no requests.
    QCOMPARE(readers.at(1).toObject().value("control").toBool(), false);

    // Where the tag is, back on MQTT (retained), and its Home Assistant tracker.
    const QJsonObject place = QJsonDocument::fromJson(Retained("site/site/tags/0012D687")).object();
    QCOMPARE(place.value("reader").toString(), QString("KT000008"));
    QCOMPARE(place.value("in_zones").toArray(), QJsonArray{"zone.gate_2"});
    const QJsonObject tracker =
        QJsonDocument::fromJson(Retained("homeassistant/device_tracker/kestrin_site_0012D687/config")).object();
    QCOMPARE(tracker.value("json_attributes_topic").toString(), QString("site/site/tags/0012D687"));

    // The history, as a query and as CSV; and after a restart of the console.
    const Reply visits = Call(net, "GET", site.base + "/api/visits?tag=0012D687&reader=KT000007");
    QCOMPARE(visits.json().value("visits").toArray().size(), 1);
    QVERIFY(Call(net, "GET", site.base + "/api/visits.csv?tag=0012D687").body.startsWith("tag,name,reader,arrived"));
    // The live stream is closed before the console gets SIGTERM, and a clean stop must end with
    // exit code 0.
    events->abort();
    site.proc.signal(SIGTERM);
    QCOMPARE(site.proc.finish(), 0);
    Site again(url_, {"--password-file", passwordFile_, "--state-dir", state});
    QVERIFY2(again.serving(), again.proc.err().constData());
    // The restarted console has only the password and state folder. It must still find both visits
    // of the tag in the history it reads back.
    QCOMPARE(Call(net, "GET", again.base + "/api/visits?tag=0012D687").json().value("visits").toArray().size(), 2);
  }

  // What the console refuses, each with a status and a sentence.
  void RefusalsCarryAStatusAndASentence() {
    Site site(url_, {"--password-file", passwordFile_});
    QVERIFY2(site.serving(), site.proc.err().constData());
    QNetworkAccessManager net;
    const QByteArray body = R"({"get":"rssi_level"})";
    struct Case {
      const char* what;
      QByteArray verb;
      QString path;
      QByteArray body;
      QList<QPair<QByteArray, QByteArray>> headers;
      bool login;
      int status;
    };
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    // Each case gives the request, whether the shared login is sent, and the status expected.
    const Case cases[] = {
        {"no login", "GET", "/api/readers", {}, {}, false, 401},
        {"a wrong password", "GET", "/api/readers", {}, {{"Authorization", "Basic a2VzdHJpbjp4"}}, false, 401},
        {"a cross-site form post", "POST", "/api/readers/KT000007/request", body,
         {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}}, true, 403},
        {"not JSON", "POST", "/api/readers/KT000007/request", body, {{"Content-Type", "text/plain"}}, true, 415},
        {"an unknown reader", "POST", "/api/readers/NOSUCH/request", body, json, true, 404},
        {"two verbs", "POST", "/api/readers/KT000007/request", R"({"get":"info","set":{"gain":1}})", json, true, 400},
        {"a body over the limit", "POST", "/api/readers/KT000007/request", QByteArray(100000, 'x'), json, true, 413},
        {"an unknown path", "GET", "/no/such/page", {}, {}, true, 404},
        {"a bad limit", "GET", "/api/visits?limit=0", {}, {}, true, 400},
        {"a bad time", "GET", "/api/visits?from=yesterday", {}, {}, true, 400},
        {"an unknown tag", "GET", "/api/tags/ABCDEF01", {}, {}, true, 404},
    };
    for (const Case& c : cases) {
      const Reply r = Call(net, c.verb, site.base + c.path, c.body, c.headers, c.login);
      QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2 %3").arg(c.what).arg(r.status).arg(QString(r.body))));
      // Every refusal except 413 must have a body naming a message or an error.
      QVERIFY2(r.status == 413 || r.body.contains("message") || r.body.contains("error"), c.what);
    }
    // The page itself: its files with their type, and the content security policy.
    QNetworkRequest page{QUrl(site.base + "/")};
    page.setRawHeader("Authorization", "Basic " + (QByteArray("kestrin:") + kPassword).toBase64());
    QNetworkReply* r = net.get(page);
    QVERIFY(QTest::qWaitFor([r] { return r->isFinished(); }, 10000));
    QVERIFY(r->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/html"));
    // The page is fetched with a plain GET so its content type and policy headers can be read. The
    // reply is deleted at once because it has finished.
    QVERIFY(r->rawHeader("Content-Security-Policy").contains("default-src 'self'"));
    delete r;
    // The password must never be echoed in the console's stderr.
    QVERIFY(!site.proc.err().contains(kPassword));
  }

  // Without a password file: loopback only, and read-only.
  void WithoutALoginTheConsoleIsLoopbackOnlyAndReadOnly() {
    Kestrin anyAddress({"site", "--mqtt", url_, "--http", QStringLiteral("0.0.0.0:%1").arg(FreePort())});
    // Listening on every address without a password file is refused at start with exit code 2, and
    // the error names the missing option.
    QCOMPARE(anyAddress.finish(), 2);
    QVERIFY2(anyAddress.err().contains("--password-file"), anyAddress.err().constData());

    Site site(url_);
    QVERIFY2(site.serving(), site.proc.err().constData());
    QNetworkAccessManager net;
    const Reply post = Call(net, "POST", site.base + "/api/readers/KT000007/request", R"({"get":"rssi_level"})",
                            {{"Content-Type", "application/json"}}, false);
    // Without a password file any request that would change a reader is refused with 403, even
    // from loopback, while reading still works.
    QCOMPARE(post.status, 403);
    QVERIFY(post.json().value("message").toString().contains("--password-file"));
    const Reply readers = Call(net, "GET", site.base + "/api/readers", {}, {}, false);
    QCOMPARE(readers.status, 200);
  }

  // /metrics as Prometheus takes it: promtool's check, then a real scrape.
  void PrometheusScrapesTheMetrics() {
    // The test also runs promtool, which it assumes is installed alongside prometheus.
    if (QStandardPaths::findExecutable("prometheus").isEmpty()) QSKIP("prometheus is not installed");
    Site site(url_, {"--password-file", passwordFile_});
    QVERIFY2(site.serving(), site.proc.err().constData());
    QNetworkAccessManager net;
    // Waits until the metrics hold at least one kestrin_reader_up series before promtool checks
    // them.
    QVERIFY(QTest::qWaitFor([&] { return Call(net, "GET", site.base + "/metrics").body.contains("kestrin_reader_up{"); },
                            15000));
    QProcess promtool;
    // promtool check metrics reads the exposition text from stdin, written and closed below. Its
    // output is shown if it fails.
    promtool.start("promtool", {"check", "metrics"});
    QVERIFY(promtool.waitForStarted());
    promtool.write(Call(net, "GET", site.base + "/metrics").body);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(20000));
    QVERIFY2(promtool.exitCode() == 0, promtool.readAll().constData());

    QTemporaryDir prom;
    QFile config(prom.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Prometheus scrapes every second with the same user and password file the console uses, aimed
    // at this console's port.
    config.write(QStringLiteral("global: {scrape_interval: 1s}\nscrape_configs:\n  - job_name: kestrin-site\n"
                                "    basic_auth: {username: kestrin, password_file: %1}\n"
                                "    static_configs: [{targets: ['127.0.0.1:%2']}]\n")
                     .arg(passwordFile_)
                     .arg(site.port)
                     .toUtf8());
    config.close();
    const quint16 promPort = FreePort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Prometheus output goes to a log whose last 3000 bytes are printed only if the scrape never
    // succeeds.
    server.setStandardOutputFile(prom.filePath("prometheus.log"));
    server.start("prometheus", {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + prom.filePath("data"),
                                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)});
    QVERIFY(server.waitForStarted());
    const QString api = QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=").arg(promPort);
    auto value = [&](const QString& query) {
      // The Prometheus query API is called without the console login.
      const QJsonArray result = Call(net, "GET", api + QUrl::toPercentEncoding(query), {}, {}, false)
                                    .json()["data"].toObject()["result"].toArray();
      // An instant query result holds a value array of a timestamp and a string. The string is
      // returned, or an empty string when there is no result.
      return result.isEmpty() ? QString() : result.at(0).toObject()["value"].toArray().at(1).toString();
    };
    // up for the job becomes 1 only after a scrape that succeeded, including the basic auth.
    const bool scraped = QTest::qWaitFor([&] { return value("up{job=\"kestrin-site\"}") == "1"; }, 60000);
    if (!scraped) {
      QFile log(prom.filePath("prometheus.log"));
      log.open(QIODevice::ReadOnly);
      qWarning("%s", log.readAll().right(3000).constData());
    }
    QVERIFY(scraped);
    QVERIFY(QTest::qWaitFor([&] { return !value("kestrin_reader_up{reader=\"KT000007\"}").isEmpty(); }, 20000));
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    server.waitForFinished(20000);
  }

 private:
  // The retained message of a topic, as a new subscriber gets it.
  QByteArray Retained(const QString& topic) {
    QProcess sub;
    // mosquitto_sub exits after one message (-C 1) or after 10 s (-W 10). The retained message of
    // the topic is delivered to it on subscribe.
    sub.start("mosquitto_sub", {"-i", "kestrin-site-e2e-sub", "-h", "127.0.0.1", "-p", QString::number(broker_.port()), "-t", topic, "-C", "1",
                                "-W", "10"});
    sub.waitForFinished(15000);
    // Returns an empty array when nothing retained arrived in time.
    return sub.readAllStandardOutput().trimmed();
  }

  Broker broker_;
  QTemporaryDir dir_;
  QString passwordFile_;
  QString url_;
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(SiteE2eTest)
#include "site_e2e_test.moc"
