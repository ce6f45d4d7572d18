// Requests to configure the reader through the bridge (--mqtt-control), end
// to end: the kestrin program reading from kestrin-sim, a real mosquitto, and
// a client that publishes requests and watches the responses.
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <memory>
#include <QtTest>

#include "broker.h"
#include "kestrin_run.h"
#include "subscriber.h"

namespace {

const QString kSerial = "KS123456";

// The response to the request `id`, once it came; empty before.
QJsonObject ResponseTo(const Subscriber& sub, const QString& topic, const QString& id) {
  for (const Received& r : sub.on(topic))
    if (r.json().value("id").toString() == id) return r.json();
  return {};
}

int CountOf(const SimProcess& sim, const QString& prefix) {
  int n = 0;
  for (const SimRx& r : sim.received())
    if (r.command.startsWith(prefix)) ++n;
  return n;
}

// The serial setting the last status names.
QString StatusSpeed(const Subscriber& sub, const QString& base) {
  const QList<Received> status = sub.on(base + "/status");
  return status.isEmpty() ? QString() : status.last().json()["speed"].toString();
}

// The summary's "requests: R run, F refused, B busy, S stopped".
QList<int> RequestCounts(const QByteArray& err) {
  static const QRegularExpression re("requests: (\\d+) run, (\\d+) refused, (\\d+) busy, (\\d+) stopped");
  const QRegularExpressionMatch m = re.match(QString::fromUtf8(err));
  if (!m.hasMatch()) return {};
  return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

// How many responses each id got, and the ids answered with `status`.
QMap<QString, int> AnswersById(const Subscriber& sub, const QString& topic) {
  QMap<QString, int> n;
  for (const Received& r : sub.on(topic)) ++n[r.json().value("id").toString()];
  return n;
}
int WithStatus(const Subscriber& sub, const QString& topic, const QString& status) {
  int n = 0;
  for (const Received& r : sub.on(topic)) n += r.json().value("status").toString() == status;
  return n;
}

// A simulated reader, a broker, and a subscriber to all of site/.
struct Site {
  SimProcess sim{{"--serial", kSerial}};
  Broker broker;
  std::unique_ptr<Subscriber> sub;
  bool start() {
    if (!sim.start() || !broker.start()) return false;
    sub = std::make_unique<Subscriber>(broker.port(), "site/#");
    return sub->start();
  }
};

}  // namespace

class ControlE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // A set and a get run between two polls and are answered once each; the
  // reading goes on, and the reads on the broker keep their order without a
  // gap; the value written is kept, retained, on the state topic.
  void RequestsRunWhileTheReadingGoesOn() {
    Site site;
    QVERIFY(site.start());
    SimProcess& sim = site.sim;
    Broker& broker = site.broker;
    Subscriber& sub = *site.sub;
    Kestrin k(ReadArgs(sim, broker.url("site"), {"--mqtt-control"}));
    QVERIFY2(k.waitForLines(5), k.err().constData());
    const QString base = "site/" + kSerial, response = base + "/response";
    QVERIFY(sub.publish(base + "/set", R"({"id":"g1","set":{"gain":3}})"));
    QVERIFY(sub.waitFor([&](auto&) { return !ResponseTo(sub, response, "g1").isEmpty(); }, 10000));
    QVERIFY(sub.publish(base + "/get", R"({"id":"r1","get":"rssi_level"})"));
    QVERIFY(sub.waitFor([&](auto&) { return !ResponseTo(sub, response, "r1").isEmpty(); }, 10000));
    const int linesAfter = k.lines();
    QVERIFY2(k.waitForLines(linesAfter + 5), k.err().constData());
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);

    const QJsonObject gain = ResponseTo(sub, response, "g1");
    QCOMPARE(gain["status"].toString(), QString("done"));
    QCOMPARE(gain["gain"].toInt(), 3);
    QVERIFY2(!gain["message"].toString().isEmpty(), qPrintable(gain["message"].toString()));
    const QJsonObject rssi = ResponseTo(sub, response, "r1");
    QCOMPARE(rssi["status"].toString(), QString("done"));
    QCOMPARE(rssi["rssi_level"].toInt(), 0);
    QCOMPARE(sub.on(response).size(), 2);  // one response each
    // The gain byte of level 3, written once with its probe.
    QCOMPARE(CountOf(sim, "A00W1C01BF"), 1);
    const QList<Received> gainState = sub.on(base + "/state/gain"), rssiState = sub.on(base + "/state/rssi_level");
    QVERIFY(!gainState.isEmpty() && !rssiState.isEmpty());
    QCOMPARE(gainState.last().payload, QByteArray("3"));
    QCOMPARE(rssiState.last().payload, QByteArray("0"));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(base + "/tags").size() >= k.lines(); }, 5000));
    QCOMPARE(FirstSeen(Seqs(sub.on(base + "/tags"))), Range(1, k.lines()));
  }

  // Requests that are refused are answered with why, and nothing of theirs
  // reaches the reader: a retained one (kept by the broker from before the
  // bridge started), an expired one, and the malformed ones.
  void RefusedRequestsNeverReachTheReader() {
    struct Row {
      const char* id;
      const char* topic;
      QByteArray payload;
      const char* status;
    };
    const Row rows[] = {
        {"out", "set", R"({"id":"out","set":{"gain":9}})", "out-of-range"},
        {"key", "set", R"({"id":"key","set":{"volume":1}})", "unknown-key"},
        {"type", "set", R"({"id":"type","set":{"gain":"3"}})", "wrong-type"},
        {"two", "set", R"({"id":"two","set":{"gain":3,"channel":1}})", "too-many-keys"},
        {"topic", "get", R"({"id":"topic","set":{"gain":3}})", "malformed"},
        {"old", "set", R"({"id":"old","set":{"gain":3},"expires":"2020-01-01T00:00:00Z"})", "expired"},
    };
    Site site;
    QVERIFY(site.start());
    SimProcess& sim = site.sim;
    Broker& broker = site.broker;
    Subscriber& sub = *site.sub;
    const QString base = "site/" + kSerial, response = base + "/response";
    QVERIFY(sub.publish(base + "/set", R"({"id":"kept","set":{"gain":3}})", true));
    Kestrin k(ReadArgs(sim, broker.url("site"), {"--mqtt-control"}));
    QVERIFY2(k.waitForLines(3), k.err().constData());
    for (const Row& row : rows) QVERIFY(sub.publish(base + '/' + row.topic, row.payload));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(response).size() >= 7; }, 10000));
    QCOMPARE(ResponseTo(sub, response, "kept")["status"].toString(), QString("retained"));
    for (const Row& row : rows) {
      const QJsonObject r = ResponseTo(sub, response, row.id);
      QVERIFY2(r["status"].toString() == row.status, qPrintable(QString(row.id) + ": " + r["status"].toString()));
      QVERIFY2(!r["message"].toString().isEmpty(), row.id);
    }
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);
    QCOMPARE(sub.on(response).size(), 7);
    QCOMPARE(CountOf(sim, "A00W"), 0);
    sub.publish(base + "/set", {}, true);  // the retained request cleared
  }

  // Requests that ran while the broker was away keep their responses until
  // it is back: every request of a burst gets its response.
  void ResponsesWaitForTheBrokerThatWasAway() {
    Site site;
    QVERIFY(site.start());
    Subscriber& sub = *site.sub;
    const QString base = "site/" + kSerial, response = base + "/response";
    Kestrin k(ReadArgs(site.sim, site.broker.url("site"), {"--mqtt-control"}));
    QVERIFY2(k.waitForLines(3), k.err().constData());
    const int burst = 12;
    for (int i = 0; i < burst; ++i)
      QVERIFY(sub.publish(base + "/get", QString(R"({"id":"b%1","get":"rssi_level"})").arg(i).toUtf8()));
    QVERIFY(sub.waitFor([&](auto&) { return !sub.on(response).isEmpty(); }, 10000));
    site.broker.stop();
    // Every request runs on the reader while the broker is away.
    QTRY_VERIFY_WITH_TIMEOUT(CountOf(site.sim, "A00O") >= burst, 20000);
    QVERIFY2(sub.on(response).size() < burst, "the broker went too late: no response waited for it");
    QVERIFY(site.broker.start());
    QVERIFY2(sub.waitFor([&](auto&) { return AnswersById(sub, response).size() >= burst; }, 20000),
             qPrintable(QString::number(AnswersById(sub, response).size())));
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);
    QCOMPARE(WithStatus(sub, response, "done"), sub.on(response).size());
    QCOMPARE(RequestCounts(k.err()), (QList<int>{burst, 0, 0, 0}));
    QVERIFY2(!k.err().contains("not delivered"), k.err().constData());
  }

  // More requests than may wait: those past the bound are answered busy, and
  // those still waiting at the stop are answered stopped, before the offline
  // status; the summary counts each kind, and every request is answered once.
  void EveryRequestIsAnsweredWhenTooManyWaitOrTheBridgeStops() {
    Site site;
    QVERIFY(site.start());
    Subscriber& sub = *site.sub;
    const QString base = "site/" + kSerial, response = base + "/response";
    Kestrin k(ReadArgs(site.sim, site.broker.url("site"), {"--mqtt-control"}));
    QVERIFY2(k.waitForLines(3), k.err().constData());
    const int sent = 130;
    for (int i = 0; i < sent; ++i)
      QVERIFY(sub.publish(base + "/set", QString(R"({"id":"w%1","set":{"gain":3}})").arg(i).toUtf8()));
    QVERIFY(sub.waitFor([&](auto&) { return WithStatus(sub, response, "busy") > 0; }, 10000));
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);
    QVERIFY(sub.waitFor([&](auto&) { return AnswersById(sub, response).size() >= sent; }, 10000));

    const QList<int> counts = RequestCounts(k.err());
    QVERIFY2(counts.size() == 4, k.err().constData());
    QCOMPARE(counts[0] + counts[1] + counts[2] + counts[3], sent);
    QCOMPARE(counts[0], WithStatus(sub, response, "done"));
    QCOMPARE(counts[2], WithStatus(sub, response, "busy"));
    QCOMPARE(counts[3], WithStatus(sub, response, "stopped"));
    QVERIFY2(counts[3] > 0, k.err().constData());
    QVERIFY2(counts[3] <= 100, "no more than the bound waited");
    for (int n : AnswersById(sub, response)) QCOMPARE(n, 1);
    // The gain written once for each request that ran, and no more.
    QCOMPARE(CountOf(site.sim, "A00W1C01BF"), counts[0]);
    // The last response before the offline status.
    const QList<Received> all = sub.received();
    qsizetype lastResponse = -1, offline = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
      if (all[i].topic == response) lastResponse = i;
      if (all[i].topic == base + "/status" && all[i].json()["state"] == "offline") offline = i;
    }
    QVERIFY(lastResponse >= 0 && offline > lastResponse);
  }

  // The reader goes away after a request changed its serial setting and
  // comes back at its default (switched off and on): it is sought at the
  // other settings and read on at the one it answers; until then the status
  // does not say online.
  void ReaderBackAtItsDefaultSettingIsFoundAgain() {
    Site site;
    QVERIFY(site.start());
    Subscriber& sub = *site.sub;
    const QString base = "site/" + kSerial, status = base + "/status";
    Kestrin k(ReadArgs(site.sim, site.broker.url("site"), {"--mqtt-control"}));
    QVERIFY2(k.waitForLines(3), k.err().constData());
    QVERIFY(sub.publish(base + "/set", R"({"id":"s1","set":{"speed":"9600,n,8,1"}})"));
    QVERIFY(sub.waitFor([&](auto&) { return StatusSpeed(sub, base) == "9600,n,8,1"; }, 10000));
    site.sim.stop();
    QVERIFY(sub.waitForState(status, "port-lost"));
    QVERIFY(site.sim.start());  // at its default, 19200,n,8,1
    QVERIFY(sub.waitForState(status, "online", 20000));
    QCOMPARE(StatusSpeed(sub, base), QString("19200,n,8,1"));
    const int back = k.lines();
    QVERIFY2(k.waitForLines(back + 5), k.err().constData());
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);
    QVERIFY2(k.err().contains("did not answer at 9600,n,8,1; it answers at 19200,n,8,1"), k.err().constData());
  }

  // A change of serial setting by request: the reading goes on at the new
  // setting, and the next start, still told the old one, finds the reader at
  // the new one and reads on.
  void SpeedChangeKeepsReadingAndSurvivesARestart() {
    Site site;
    QVERIFY(site.start());
    SimProcess& sim = site.sim;
    Broker& broker = site.broker;
    Subscriber& sub = *site.sub;
    const QString base = "site/" + kSerial, response = base + "/response";
    {
      Kestrin k(ReadArgs(sim, broker.url("site"), {"--mqtt-control"}));
      QVERIFY2(k.waitForLines(3), k.err().constData());
      QVERIFY(sub.publish(base + "/set", R"({"id":"s1","set":{"speed":"9600,n,8,1"}})"));
      QVERIFY(sub.waitFor([&](auto&) { return !ResponseTo(sub, response, "s1").isEmpty(); }, 10000));
      QCOMPARE(ResponseTo(sub, response, "s1")["status"].toString(), QString("done"));
      // The status names the new setting at once, not at the next start.
      QVERIFY2(sub.waitFor([&](auto&) { return StatusSpeed(sub, base) == "9600,n,8,1"; }, 5000),
               qPrintable(StatusSpeed(sub, base)));
      const int after = k.lines();
      QVERIFY2(k.waitForLines(after + 5), k.err().constData());
      k.signal(SIGTERM);
      QCOMPARE(k.finish(), 0);
    }
    Kestrin again(ReadArgs(sim, broker.url("site"), {"--mqtt-control", "--count", "5"}));
    QCOMPARE(again.finish(), 0);
    QCOMPARE(again.lines(), 5);
    QVERIFY2(again.err().contains("did not answer at 19200,n,8,1; it answers at 9600,n,8,1"), again.err().constData());
    QVERIFY(sub.waitFor([&](auto&) {
      for (const Received& r : sub.on(base + "/status"))
        if (r.json()["speed"].toString() == "9600,n,8,1") return true;
      return false;
    }, 5000));
  }
};

QTEST_GUILESS_MAIN(ControlE2eTest)
#include "control_e2e_test.moc"
