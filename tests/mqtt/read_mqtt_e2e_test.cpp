// kestrin read --mqtt end to end: the real kestrin program against
// kestrin-sim and a real mosquitto, with a subscriber watching the topics.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>

#include "broker.h"
#include "e2e/sim_process.h"
#include "subscriber.h"

namespace {

const QString kSerial = "KS123456";

// kestrin read as a child process, its output gathered as it comes.
class Kestrin {
 public:
  // Without --mqtt-queue-dir the queue is in a folder of this run's own, so
  // that no test sees another's reads.
  explicit Kestrin(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcessEnvironment e = env;
    e.insert("XDG_STATE_HOME", state_.path());
    p_.setProcessEnvironment(e);
    p_.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
  }
  ~Kestrin() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  qint64 pid() const { return p_.processId(); }
  QByteArray out() {
    out_ += p_.readAllStandardOutput();
    return out_;
  }
  QByteArray err() {
    err_ += p_.readAllStandardError();
    return err_;
  }
  int lines() { return static_cast<int>(out().count('\n')); }
  // Until the output holds n lines; keeps the event loop running.
  bool waitForLines(int n, int ms = 15000) {
    return QTest::qWaitFor([&] { return lines() >= n; }, ms);
  }
  void signal(int sig) { ::kill(static_cast<pid_t>(p_.processId()), sig); }
  // Waits for the end: the exit code, -1 for a crash or a timeout.
  int finish(int ms = 20000) {
    if (!p_.waitForFinished(ms)) return -1;
    out();
    err();
    return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
  }
  QProcess& process() { return p_; }

 private:
  QTemporaryDir state_;
  QProcess p_;
  QByteArray out_, err_;
};

QStringList ReadArgs(const SimProcess& sim, const QString& url, const QStringList& more = {}) {
  return QStringList{"read", "--device", sim.link(), "--speed", "19200,n,8,1", "--format", "jsonl", "--mqtt", url} +
         more;
}

struct Summary {
  quint64 reads = 0, published = 0, acknowledged = 0, dropped = 0, remaining = 0;
  bool found = false;
};
Summary ParseSummary(const QByteArray& err) {
  static const QRegularExpression re(
      "MQTT: (\\d+) reads, (\\d+) published, (\\d+) acknowledged, (\\d+) dropped, (\\d+) remaining");
  const QRegularExpressionMatch m = re.match(QString::fromUtf8(err));
  if (!m.hasMatch()) return {};
  return {m.captured(1).toULongLong(), m.captured(2).toULongLong(), m.captured(3).toULongLong(),
          m.captured(4).toULongLong(), m.captured(5).toULongLong(), true};
}

QByteArray Cmdline(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  if (f.open(QIODevice::WriteOnly)) f.write(text);
  return f.fileName();
}

}  // namespace

class ReadMqttE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // Reads on PREFIX/READER/tags as the jsonl records plus reader and seq;
  // the status online with the reader's particulars, then offline at the end.
  void ReadsAndStatusArrive() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#");
    QVERIFY(sub.start());
    Kestrin k(ReadArgs(sim, broker.url("site"), {"--count", "20"}));
    QCOMPARE(k.finish(), 0);
    const QList<QByteArray> records = k.out().split('\n').mid(0, 20);
    const QString tags = "site/" + kSerial + "/tags", status = "site/" + kSerial + "/status";
    QVERIFY(sub.waitForState(status, "offline"));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(tags).size() >= 20; }, 5000));

    const QList<Received> got = sub.on(tags);
    QCOMPARE(Seqs(got), Range(1, 20));
    for (int i = 0; i < 20; ++i) {
      QJsonObject expected = QJsonDocument::fromJson(records[i]).object();
      expected["reader"] = kSerial;
      expected["queue"] = got[0].json()["queue"];
      expected["seq"] = i + 1;
      QCOMPARE(got[i].json(), expected);
    }
    const QList<Received> states = sub.on(status);
    QCOMPARE(states.size(), 2);
    const QJsonObject online = states[0].json();
    QCOMPARE(online["state"].toString(), QString("online"));
    QCOMPARE(online["device"].toString(), sim.link());
    QCOMPARE(online["speed"].toString(), QString("19200,n,8,1"));
    QCOMPARE(online["version"].toString(), QString("01.85-01"));
    QCOMPARE(online["port"].toInt(), 1);
    QVERIFY(QDateTime::fromString(online["since"].toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(states[1].payload, QByteArray(R"({"state":"offline"})"));
    const Summary s = ParseSummary(k.err());
    QVERIFY2(s.found, k.err().constData());
    QCOMPARE(s.reads, quint64(20));
    QCOMPARE(s.acknowledged, quint64(20));
    QCOMPARE(s.remaining, quint64(0));
  }

  void KilledBridgeLeavesOfflineAsItsWill() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/+/status");
    QVERIFY(sub.start());
    Kestrin k(ReadArgs(sim, broker.url("site")));
    QVERIFY(k.waitForLines(2));
    QVERIFY(sub.waitForState("site/" + kSerial + "/status", "online"));
    k.signal(SIGKILL);
    QCOMPARE(k.finish(), -1);
    QVERIFY(sub.waitForState("site/" + kSerial + "/status", "offline"));
  }

  // The broker goes for several seconds in the middle of reading: every read
  // made meanwhile arrives afterwards, in order, none lost.
  void BrokerAwayMidReadingLosesNothing() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/+/tags");
    QVERIFY(sub.start());
    Kestrin k(ReadArgs(sim, broker.url("site")));
    QVERIFY(k.waitForLines(10));
    broker.stop();
    const int atStop = k.lines();
    QVERIFY(k.waitForLines(atStop + 30, 20000));  // about three seconds of reads with no broker
    QVERIFY(broker.start());
    const int atStart = k.lines();
    QVERIFY(k.waitForLines(atStart + 20, 20000));
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);

    const Summary s = ParseSummary(k.err());
    QVERIFY2(s.found, k.err().constData());
    QCOMPARE(s.reads, quint64(k.lines()));
    QCOMPARE(s.dropped, quint64(0));
    QCOMPARE(s.remaining, quint64(0));
    QCOMPARE(s.acknowledged, s.reads);
    QVERIFY2(k.err().contains(QString("MQTT broker 127.0.0.1:%1").arg(broker.port()).toUtf8()), k.err().constData());
    QVERIFY(sub.waitFor([&](auto& all) { return FirstSeen(Seqs(all)).size() >= qsizetype(s.reads); }, 10000));
    QCOMPARE(FirstSeen(Seqs(sub.received())), Range(1, s.reads));
  }

  // With the broker down and a queue of 10, 30 reads drop exactly 20.
  void SmallQueueDropsExactly() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker;
    QVERIFY(broker.reservePort());
    Kestrin k(ReadArgs(sim, broker.url("site"), {"--count", "30", "--mqtt-queue", "10", "--mqtt-drain", "0"}));
    QCOMPARE(k.finish(), 0);
    QCOMPARE(k.lines(), 30);
    const Summary s = ParseSummary(k.err());
    QVERIFY2(s.found, k.err().constData());
    QCOMPARE(s.reads, quint64(30));
    QCOMPARE(s.published, quint64(0));
    QCOMPARE(s.dropped, quint64(20));
    QCOMPARE(s.remaining, quint64(10));
    QVERIFY2(k.err().contains("oldest reads dropped"), k.err().constData());
  }

  // A broker with logins: a wrong password ends the run at start with exit 3
  // and a message naming the broker; the right one works from the file, the
  // variable or the URL; the password shows in no output and not in the
  // process list.
  void LoginsAndTheSecretPassword() {
    const QByteArray password = "s3cr3t-Pw";
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker({"gate1", password});
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#", {}, "gate1", password);
    QVERIFY(sub.start());
    QTemporaryDir dir;
    const QString endpoint = QString("127.0.0.1:%1").arg(broker.port());

    QProcessEnvironment wrongEnv = QProcessEnvironment::systemEnvironment();
    wrongEnv.insert("KESTRIN_MQTT_PASSWORD", "not-" + password);
    Kestrin wrong(ReadArgs(sim, broker.url("site", "gate1"), {"--count", "3", "--trace"}), wrongEnv);
    QCOMPARE(wrong.finish(), 3);
    QVERIFY2(wrong.err().contains(endpoint.toUtf8()) && wrong.err().contains("refused"), wrong.err().constData());
    QCOMPARE(wrong.lines(), 0);  // not a read before the broker said yes or no
    QVERIFY(!wrong.err().contains(password) && !wrong.out().contains(password));

    const QString file = WriteFile(dir, "pw", password + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIN_MQTT_PASSWORD", password);
    struct Way {
      const char* name;
      QStringList args;
      QProcessEnvironment env;
    };
    const Way ways[] = {
        {"file", ReadArgs(sim, broker.url("site", "gate1"), {"--mqtt-password-file", file}),
         QProcessEnvironment::systemEnvironment()},
        {"variable", ReadArgs(sim, broker.url("site", "gate1")), env},
        {"url", ReadArgs(sim, broker.url("site", "gate1:" + password)), QProcessEnvironment::systemEnvironment()},
    };
    for (const Way& way : ways) {
      Kestrin k(way.args + QStringList{"--trace"}, way.env);
      const qsizetype before = sub.on("site/" + kSerial + "/tags").size();
      QVERIFY2(sub.waitFor([&](auto&) { return sub.on("site/" + kSerial + "/tags").size() >= before + 3; }, 15000),
               way.name);
      QVERIFY2(!Cmdline(k.pid()).contains(password), way.name);
      k.signal(SIGTERM);
      QCOMPARE(k.finish(), 0);
      QVERIFY2(!k.err().contains(password) && !k.out().contains(password), way.name);
    }
  }

  void TlsWithAPrivateCertificateAuthority() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    Broker broker({{}, {}, true});
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#", broker.caFile());
    QVERIFY(sub.start());
    Kestrin k(ReadArgs(sim, broker.url("site"), {"--count", "3", "--mqtt-ca", broker.caFile()}));
    QCOMPARE(k.finish(), 0);
    QVERIFY(sub.waitFor([&](auto&) { return sub.on("site/" + kSerial + "/tags").size() == 3; }, 10000));
    QCOMPARE(ParseSummary(k.err()).acknowledged, quint64(3));
  }

  // The reader vanishes and returns: the status says port-lost, then online.
  void StatusFollowsTheReader() {
    SimProcess sim({"--serial", kSerial, "--fault", "unplug:8:0"});
    QVERIFY(sim.start());
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/+/status");
    QVERIFY(sub.start());
    Kestrin k(ReadArgs(sim, broker.url("site")));
    const QString status = "site/" + kSerial + "/status";
    QVERIFY(sim.waitForExit(10000));
    QVERIFY(sub.waitForState(status, "port-lost"));
    QVERIFY(sim.start(QStringList{"--serial", kSerial}));
    QVERIFY(sub.waitForState(status, "online"));
    k.signal(SIGTERM);
    QCOMPARE(k.finish(), 0);
    // The last status can still be on its way when the bridge has exited.
    QVERIFY(sub.waitForState(status, "offline"));
    QStringList states;
    for (const Received& r : sub.on(status)) states << r.json()["state"].toString();
    QCOMPARE(states, (QStringList{"online", "port-lost", "online", "offline"}));
  }

  // Bad MQTT options are usage errors, found before the port is opened.
  void BadOptionsStopBeforeThePort_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("why");
    QTest::newRow("no prefix") << QStringList{"--mqtt", "mqtt://127.0.0.1"} << "no topic prefix";
    QTest::newRow("unknown scheme") << QStringList{"--mqtt", "ws://127.0.0.1/site"} << "unknown scheme";
    QTest::newRow("port out of range") << QStringList{"--mqtt", "mqtt://u:pw@127.0.0.1:70000/site"} << "port out";
    QTest::newRow("unreadable CA") << QStringList{"--mqtt", "mqtts://127.0.0.1/site", "--mqtt-ca", "/nonexistent/ca"}
                                   << "certificate authority";
    QTest::newRow("unreadable password file")
        << QStringList{"--mqtt", "mqtt://u@127.0.0.1/site", "--mqtt-password-file", "/nonexistent/pw"}
        << "password file";
    QTest::newRow("CA without --mqtt") << QStringList{"--mqtt-ca", "/etc/hostname"} << "go with --mqtt";
    QTest::newRow("queue of 0") << QStringList{"--mqtt", "mqtt://127.0.0.1/site", "--mqtt-queue", "0"}
                                << "--mqtt-queue";
  }
  void BadOptionsStopBeforeThePort() {
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    SimProcess sim;
    QVERIFY(sim.start());
    Kestrin k(QStringList{"read", "--device", sim.link(), "--speed", "19200,n,8,1"} + args);
    QCOMPARE(k.finish(), 2);
    QVERIFY2(k.err().contains(why.toUtf8()), k.err().constData());
    QVERIFY(!k.err().contains(":pw@"));
    QVERIFY(sim.received().isEmpty());  // nothing reached the reader
  }
};

QTEST_GUILESS_MAIN(ReadMqttE2eTest)
#include "read_mqtt_e2e_test.moc"
