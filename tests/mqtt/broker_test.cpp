// The publisher against a real mosquitto: reads and status on their topics,
// the last will, a broker restart in the middle of reading, the queue limit,
// logins and TLS.
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <signal.h>

#include <memory>

#include "broker.h"
#include "bridge/publisher.h"
#include "relay.h"
#include "subscriber.h"

using namespace kestrin::mqtt;

namespace {

std::unique_ptr<Publisher> MakePublisher(const QString& url, qsizetype queueLimit = 100000,
                                         const QString& ca = {}, const QString& passwordFile = {}) {
  const auto parsed = ParseBrokerUrl(url);
  if (!parsed) qFatal("%s", qPrintable(MessageOf(parsed.error())));
  PublisherOptions options;
  options.broker = *parsed;
  if (const auto login = CompleteLogin(&options.broker, passwordFile, std::nullopt, ca); !login)
    qFatal("%s", qPrintable(MessageOf(login.error())));
  options.reader = "A1B2C3D4";
  options.queueLimit = queueLimit;
  return std::make_unique<Publisher>(options);
}

QByteArray Read(int n) { return QByteArray(R"({"tag":"T)") + QByteArray::number(n) + R"(","rssi":-60})"; }

const QJsonObject kOnline{{"state", "online"}, {"port", "COM1"}};

}  // namespace

class BrokerTest : public QObject {
  Q_OBJECT
 private slots:
  void PublishesReadsAndStatus() {
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#");
    QVERIFY(sub.start());
    auto pub = MakePublisher(broker.url("site"));
    QCOMPARE(pub->tagsTopic(), QString("site/A1B2C3D4/tags"));
    pub->setStatus(kOnline);
    pub->start();
    for (int i = 1; i <= 200; ++i) pub->publishRead(Read(i));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(pub->tagsTopic()).size() >= 200; }, 10000));
    QVERIFY(sub.waitForState(pub->statusTopic(), "online"));

    const QList<Received> tags = sub.on(pub->tagsTopic());
    QCOMPARE(Seqs(tags), Range(1, 200));  // no duplicates on a healthy connection either
    const QJsonObject first = tags.first().json();
    QCOMPARE(first.value("tag").toString(), QString("T1"));
    QCOMPARE(first.value("rssi").toInt(), -60);
    QCOMPARE(first.value("reader").toString(), QString("A1B2C3D4"));
    QCOMPARE(sub.on(pub->statusTopic()).last().json(), kOnline);

    // Retained: a consumer that comes later sees the status at once.
    Subscriber late(broker.port(), pub->statusTopic());
    QVERIFY(late.start());
    QVERIFY(late.waitForState(pub->statusTopic(), "online"));
    QVERIFY(late.received().first().retained);

    const Counters c = pub->stop(5000);
    QCOMPARE(c.reads, quint64(200));
    QCOMPARE(c.published, quint64(200));
    QCOMPARE(c.acknowledged, quint64(200));
    QCOMPARE(c.dropped, quint64(0));
    QCOMPARE(c.remaining, qint64(0));
    QVERIFY(late.waitForState(pub->statusTopic(), "offline"));
    QCOMPARE(late.received().last().payload, QByteArray(R"({"state":"offline"})"));
  }

  void KilledBridgeLeavesOfflineAsItsWill() {
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/+/status");
    QVERIFY(sub.start());
    QProcess probe;
    probe.start(KESTRIN_BIN_DIR "/kestrin_mqtt_publish_probe", {broker.url("site"), "0000FFFF"});
    QVERIFY(probe.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return probe.readAll().contains("connected"); }, 10000));
    QVERIFY(sub.waitForState("site/0000FFFF/status", "online"));
    ::kill(static_cast<pid_t>(probe.processId()), SIGKILL);
    QVERIFY(probe.waitForFinished(5000));
    QVERIFY(sub.waitForState("site/0000FFFF/status", "offline"));
    QVERIFY(sub.on("site/0000FFFF/status").last().payload == R"({"state":"offline"})");
  }

  void BrokerRestartLosesNothing() {
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/+/tags");
    QVERIFY(sub.start());
    auto pub = MakePublisher(broker.url("site"));
    pub->setStatus(kOnline);
    QSignalSpy problems(pub.get(), &Publisher::connectionProblem);
    pub->start();
    int n = 0;
    QTimer reader;  // a read every 5 ms, as a busy reader gives them
    connect(&reader, &QTimer::timeout, [&] { pub->publishRead(Read(++n)); });
    reader.start(5);

    QVERIFY(sub.waitFor([&](auto& all) { return all.size() >= 100; }, 10000));
    broker.stop();
    const quint64 atStop = pub->counters().reads;
    // Several seconds of reads with the broker away: they wait in the queue.
    QVERIFY(QTest::qWaitFor([&] { return pub->counters().reads >= atStop + 500; }, 20000));
    QVERIFY(!pub->isConnected());
    QVERIFY(pub->counters().remaining >= 500);
    QVERIFY(!problems.isEmpty());
    QVERIFY(problems.first().first().toString().contains(QString("127.0.0.1:%1").arg(broker.port())));
    QVERIFY(broker.start());
    QVERIFY(QTest::qWaitFor([&] { return pub->isConnected(); }, 10000));  // back-off of at most a few seconds
    QVERIFY(QTest::qWaitFor([&] { return pub->counters().reads >= atStop + 800; }, 20000));
    reader.stop();

    const Counters c = pub->stop(10000);
    QCOMPARE(c.remaining, qint64(0));
    QCOMPARE(c.dropped, quint64(0));
    QCOMPARE(c.acknowledged, c.reads);
    QVERIFY(sub.waitFor([&](auto& all) { return FirstSeen(Seqs(all)).size() >= qsizetype(c.reads); }, 10000));
    // Every read, in order; the reads in flight when the broker went may come twice.
    QCOMPARE(FirstSeen(Seqs(sub.received())), Range(1, c.reads));
  }

  void ReadsInFlightWhenTheNetworkGoesAreSentAgain() {
    Broker broker;
    QVERIFY(broker.start());
    Relay relay(broker.port());
    Subscriber sub(broker.port(), "site/+/tags");
    QVERIFY(sub.start());
    const auto url = ParseBrokerUrl(QString("mqtt://127.0.0.1:%1/site").arg(relay.port()));
    Publisher pub({*url, "A1B2C3D4"});
    pub.start();
    int n = 0;
    QTimer reader;
    connect(&reader, &QTimer::timeout, [&] { pub.publishRead(Read(++n)); });
    reader.start(2);
    QVERIFY(sub.waitFor([&](auto& all) { return all.size() >= 50; }, 10000));
    relay.hold();
    // A full window goes out and is never acknowledged; more reads queue behind it.
    QVERIFY(QTest::qWaitFor([&] { return pub.counters().remaining >= PublisherOptions{}.window + 40; }, 10000));
    QCOMPARE(pub.counters().published - pub.counters().acknowledged, quint64(PublisherOptions{}.window));
    relay.cut();
    QVERIFY(QTest::qWaitFor([&] { return pub.counters().reads >= quint64(n) && n >= 400; }, 20000));
    reader.stop();
    // The relay runs on this thread: let the queue drain before stop() blocks it.
    QVERIFY(QTest::qWaitFor([&] { return pub.counters().remaining == 0; }, 10000));
    const Counters c = pub.stop(10000);
    QCOMPARE(c.acknowledged, c.reads);
    QVERIFY(sub.waitFor([&](auto& all) { return FirstSeen(Seqs(all)).size() >= qsizetype(c.reads); }, 10000));
    QCOMPARE(FirstSeen(Seqs(sub.received())), Range(1, c.reads));
  }

  // A broker that takes the connection but never answers (as a host that
  // drops the packets would): the attempt is given up and made again.
  void SilentBrokerIsGivenUpAndTriedAgain() {
    Broker broker;
    QVERIFY(broker.start());
    Relay relay(broker.port());
    relay.hold();
    PublisherOptions options{*ParseBrokerUrl(QString("mqtt://127.0.0.1:%1/site").arg(relay.port())), "A1B2C3D4"};
    options.connectTimeoutMs = 300;
    Publisher pub(options);
    QSignalSpy problems(&pub, &Publisher::connectionProblem);
    pub.start();
    QVERIFY(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 10000));
    QVERIFY2(problems.first().first().toString().contains("no answer"), qPrintable(problems.first().first().toString()));
    relay.release();
    QVERIFY(QTest::qWaitFor([&] { return pub.isConnected(); }, 10000));
  }

  // Nothing listens on the port: with or without TLS the attempt fails at
  // once with the system's reason, not after the time-out as "no answer".
  void RefusingPortSaysSoAtOnce_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("mqtt") << "mqtt";
    QTest::newRow("mqtts") << "mqtts";
  }
  void RefusingPortSaysSoAtOnce() {
    QFETCH(QString, scheme);
    Broker nobody;
    QVERIFY(nobody.reservePort());
    auto pub = MakePublisher(QString("%1://127.0.0.1:%2/site").arg(scheme).arg(nobody.port()));
    QSignalSpy problems(pub.get(), &Publisher::connectionProblem);
    QElapsedTimer t;
    t.start();
    pub->start();
    QVERIFY(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 10000));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(problems.first().first().toString().contains("Connection refused"),
             qPrintable(problems.first().first().toString()));
  }

  void FullQueueDropsTheOldestExactly() {
    Broker broker;
    QVERIFY(broker.reservePort());  // not started yet: the bridge starts without it
    auto pub = MakePublisher(broker.url("site"), 10);
    pub->setStatus(kOnline);
    QSignalSpy drops(pub.get(), &Publisher::readsDropped);
    pub->start();
    for (int i = 1; i <= 25; ++i) pub->publishRead(Read(i));
    QCOMPARE(pub->counters().dropped, quint64(15));
    QVERIFY(!drops.isEmpty());

    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#");
    QVERIFY(sub.start());
    QVERIFY(QTest::qWaitFor([&] { return pub->counters().remaining == 0; }, 15000));
    const Counters c = pub->stop(5000);
    QCOMPARE(c.reads, quint64(25));
    QCOMPARE(c.dropped, quint64(15));
    QCOMPARE(c.acknowledged, quint64(10));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(pub->tagsTopic()).size() >= 10; }, 5000));
    QCOMPARE(FirstSeen(Seqs(sub.on(pub->tagsTopic()))), Range(16, 25));  // the newest ten
    QVERIFY(sub.waitForState(pub->statusTopic(), "offline"));
    // The retained status before "offline" carried the count (the subscriber
    // came after the broker, so it saw the status of the connection).
    bool sawCount = false;
    for (const Received& r : sub.on(pub->statusTopic())) sawCount |= r.json().value("dropped").toInt() == 15;
    QVERIFY(sawCount);
  }

  void LoginWithAPasswordFile() {
    Broker broker({"gate1", "right-secret"});
    QVERIFY(broker.start());
    const QString endpoint = QString("127.0.0.1:%1").arg(broker.port());

    auto wrong = MakePublisher(broker.url("site", "gate1:wrong-secret"));
    QSignalSpy refused(wrong.get(), &Publisher::loginRefused);
    wrong->start();
    QVERIFY(QTest::qWaitFor([&] { return !refused.isEmpty(); }, 10000));
    const QString message = refused.first().at(0).toString();
    QVERIFY(refused.first().at(1).toBool());  // before any connection: the CLI ends with exit 3
    QVERIFY2(message.contains(endpoint) && message.contains("refused"), qPrintable(message));
    QVERIFY(!message.contains("secret"));
    wrong->stop(0);

    QTemporaryDir dir;
    QFile pw(dir.filePath("pw"));
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write("right-secret\n");
    pw.close();
    Subscriber sub(broker.port(), "site/#", {}, "gate1", "right-secret");
    QVERIFY(sub.start());
    auto right = MakePublisher(broker.url("site", "gate1"), 100000, {}, pw.fileName());
    QSignalSpy laterRefused(right.get(), &Publisher::loginRefused);
    right->start();
    right->publishRead(Read(1));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(right->tagsTopic()).size() == 1; }, 10000));

    // The broker starts refusing later (the password changed): reads keep queueing.
    broker.stop();
    broker.setPassword("new-secret");
    QVERIFY(broker.start());
    QVERIFY(QTest::qWaitFor([&] { return !laterRefused.isEmpty(); }, 15000));
    QVERIFY(!laterRefused.first().at(1).toBool());
    for (int i = 2; i <= 6; ++i) right->publishRead(Read(i));
    QCOMPARE(right->counters().remaining, qint64(5));
    QCOMPARE(right->stop(0).remaining, qint64(5));
  }

  void TlsWithTheTestsCertificateAuthority() {
    Broker broker({{}, {}, true});
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "site/#", broker.caFile());
    QVERIFY(sub.start());
    auto pub = MakePublisher(broker.url("site"), 100000, broker.caFile());
    pub->start();
    pub->publishRead(Read(1));
    QVERIFY(sub.waitFor([&](auto&) { return sub.on(pub->tagsTopic()).size() == 1; }, 10000));
    QCOMPARE(pub->stop(5000).acknowledged, quint64(1));

    // The system's authorities do not know the test's: no connection, a clear message.
    auto untrusting = MakePublisher(broker.url("site"));
    QSignalSpy problems(untrusting.get(), &Publisher::connectionProblem);
    untrusting->start();
    QVERIFY(QTest::qWaitFor([&] { return !problems.isEmpty(); }, 10000));
    QVERIFY2(problems.first().first().toString().contains("TLS"), qPrintable(problems.first().first().toString()));
    QVERIFY(!untrusting->isConnected());
  }
};

QTEST_GUILESS_MAIN(BrokerTest)
#include "broker_test.moc"
