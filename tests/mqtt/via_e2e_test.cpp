// kestrin set|get|info|reset --via end to end: the real kestrin program
// against a real mosquitto, with the test playing the reader's bridge (it
// takes the requests on PREFIX/READER/set and /get and answers on
// PREFIX/READER/response), and once against the bridge itself.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>
#include <mosquitto.h>

#include <functional>
#include <mutex>

#include "broker.h"
#include "kestrin_run.h"

namespace {

// A serial number whose topic level is not the text itself.
const QString kSerial = "KT.00001";
// The fake bridge subscribes under this level, and requests are compared against it, so kestrin
// must turn kSerial into exactly this topic level.
const QString kReaderTopic = "site1/__KT_2e00001";

// Result of one kestrin run. A code of -1 means it ran past the 30 s limit or did not exit
// normally. json() parses standard output, and output that is not a JSON object gives an empty
// object.
struct Outcome {
  int code = -1;
  QByteArray out, err;
  qint64 ms = 0;
  QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Runs the built kestrin binary and waits up to 30 s. On a hang it kills the process and returns
// the default Outcome (code -1, empty output, ms 0), so the test fails on the exit code instead of
// blocking.
Outcome Run(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  QElapsedTimer clock;
  clock.start();
  p.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
  Outcome o;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return o;
  }
  o.ms = clock.elapsed();
  // A crash also reads as -1, the same as a time-out.
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = p.readAllStandardOutput();
  o.err = p.readAllStandardError();
  return o;
}

// One message the bridge received. The QoS is as delivered by the broker, so it is capped at the
// subscription's QoS 1.
struct Request {
  QString topic;
  QJsonObject json;
  bool retained = false;
  int qos = 0;
};

// The bridge's side: each request is kept and answered at once with what
// answer() gives for it, each object a response in turn (none: no answer).
class FakeBridge {
 public:
  using Answer = std::function<QList<QJsonObject>(const QJsonObject& request)>;

  // The client id has a random suffix so that a bridge from an earlier test slot does not share
  // it. The instance is passed as userdata, and the capture-free lambdas below reach it through
  // the void* parameter.
  FakeBridge(quint16 port, Answer answer) : port_(port), answer_(std::move(answer)) {
    mosquitto_lib_init();
    const QByteArray id = "kestrin-test-bridge-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    m_ = mosquitto_new(id.constData(), true, this);
    // Subscribes after every successful connect. The single-level wildcard catches /set, /get and
    // also /response.
    mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, (kReaderTopic + "/+").toUtf8().constData(), 1);
    });
    // The subscription acknowledgement is what start() waits for. A request published before it
    // could be missed by the bridge.
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
      auto* b = static_cast<FakeBridge*>(self);
      std::lock_guard lock(b->mu_);
      b->subscribed_ = true;
    });
    // Runs on mosquitto's loop thread, not the test's, so requests_ is guarded by mu_.
    mosquitto_message_callback_set(m_, [](mosquitto* m, void* self, const mosquitto_message* msg) {
      auto* b = static_cast<FakeBridge*>(self);
      const QString topic = QString::fromUtf8(msg->topic);
      // The wildcard also delivers the bridge's own responses back to it. Without this skip it
      // would record them as requests and answer them again.
      if (topic.endsWith("/response")) return;
      // A payload that is not a JSON object is kept as an empty object.
      const QJsonObject request =
          QJsonDocument::fromJson(QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen)).object();
      {
        std::lock_guard lock(b->mu_);
        b->requests_.append({topic, request, msg->retain, msg->qos});
      }
      // Answers are published in the order answer_ returns them, at QoS 1, not retained. This is
      // done outside the lock.
      for (const QJsonObject& response : b->answer_(request)) {
        const QByteArray payload = QJsonDocument(response).toJson(QJsonDocument::Compact);
        mosquitto_publish(m, nullptr, (kReaderTopic + "/response").toUtf8().constData(),
                          static_cast<int>(payload.size()), payload.constData(), 1, false);
      }
    });
  }
  // Disconnecting first lets the loop thread end; loop_stop with force false then waits for it
  // before the client is destroyed.
  ~FakeBridge() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }

  // Connects with a 10 s keepalive and starts the network thread. It then spins Qt's event loop
  // for up to 10 s until the subscription is acknowledged. It returns false on any failure or on
  // time-out.
  bool start() {
    if (mosquitto_connect_async(m_, "127.0.0.1", port_, 10) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) return false;
    return QTest::qWaitFor([this] {
      std::lock_guard lock(mu_);
      return subscribed_;
    }, 10000);
  }
  // Returns a copy taken under the lock, so a test can read while the loop thread appends.
  QList<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  quint16 port_;
  Answer answer_;
  mosquitto* m_ = nullptr;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mu_;
  bool subscribed_ = false;
  QList<Request> requests_;
};

// A response to the request: its id, the status, the message and the values.
QJsonObject Response(const QJsonObject& request, const QString& status, const QString& message,
                     const QJsonObject& values = {}) {
  // Starts from values, so id, status and message override any keys of the same name in values.
  // The id is copied from the request.
  QJsonObject r = values;
  r["id"] = request["id"];
  r["status"] = status;
  r["message"] = message;
  return r;
}

// Another client's response first (same topic, another id, another outcome),
// then this request's own.
FakeBridge::Answer Answering(const QString& status, const QString& message, const QJsonObject& values = {}) {
  // Every request gets two responses on the shared topic. The first is a decoy with id
  // "someone-else" and status "failed"; the second is the real one. If kestrin acted on the first
  // response, the "done" tests would see a failure.
  return [=](const QJsonObject& request) {
    QJsonObject other = Response(request, "failed", "not yours");
    other["id"] = "someone-else";
    return QList<QJsonObject>{other, Response(request, status, message, values)};
  };
}

// For example, Via(b, {"get","rssi"}, {"--json"}) gives get rssi --via b.url("site1") --reader
// KT.00001 --json.
QStringList Via(const Broker& broker, const QStringList& command, const QStringList& more = {}) {
  return command + QStringList{"--via", broker.url("site1"), "--reader", kSerial} + more;
}

}  // namespace

// One broker, started once, serves every slot. Each slot builds its own FakeBridge, which is
// destroyed when the slot ends, so no earlier bridge answers a later test's requests.
class ViaE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(broker_.start()); }

  // Each command: the request it publishes, and the response told as the
  // same command tells it against a local port.
  void DoneIsToldAsLocally_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QJsonValue>("asked");       // the value under "set" or "get"
    QTest::addColumn<QJsonObject>("values");     // what the bridge sends with "done"
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QJsonObject>("jsonValues"); // what --json carries beside ok, status, command, via
    QTest::newRow("set gain") << QStringList{"set", "gain", "3"} << "set" << QJsonValue(QJsonObject{{"gain", 3}})
                              << QJsonObject{{"gain", 3}} << QByteArray("gain level set to 3\n")
                              << QJsonObject{{"value", 3}, {"message", "gain level set to 3"}};
    // The reader id is printed with two digits (07), while the JSON value stays the number 7.
    QTest::newRow("set id") << QStringList{"set", "id", "7"} << "set" << QJsonValue(QJsonObject{{"reader_id", 7}})
                            << QJsonObject{{"reader_id", 7}} << QByteArray("reader ID set to 07\n")
                            << QJsonObject{{"value", 7}, {"message", "reader ID set to 07"}};
    QTest::newRow("set speed") << QStringList{"set", "speed", "2"} << "set"
                               << QJsonValue(QJsonObject{{"speed", "9600,n,8,1"}})
                               << QJsonObject{{"speed", "9600,n,8,1"}}
                               << QByteArray("serial setting changed to 9600,n,8,1\n")
                               << QJsonObject{{"value", "9600,n,8,1"},
                                              {"message", "serial setting changed to 9600,n,8,1"}};
    // Exciter ids are printed as four digits each. For set, the JSON gives them as numbers; for
    // get (below) it gives the padded strings.
    QTest::newRow("set exciter") << QStringList{"set", "exciter", "12", "3456"} << "set"
                                 << QJsonValue(QJsonObject{{"exciter_ids", QJsonArray{12, 3456}}})
                                 << QJsonObject{{"exciter_ids", QJsonArray{12, 3456}}}
                                 << QByteArray("exciter IDs set to 0012 3456\n")
                                 << QJsonObject{{"exciter1", 12},
                                                {"exciter2", 3456},
                                                {"message", "exciter IDs set to 0012 3456"}};
    // A reset travels on the set topic as {"reset": true}, and the bridge sends no values with it.
    QTest::newRow("reset") << QStringList{"reset"} << "set" << QJsonValue(QJsonObject{{"reset", true}})
                           << QJsonObject{} << QByteArray("reader reset\n")
                           << QJsonObject{{"message", "reader reset"}};
    QTest::newRow("get rssi") << QStringList{"get", "rssi"} << "get" << QJsonValue("rssi_level")
                              << QJsonObject{{"rssi_level", 120}} << QByteArray("120\n")
                              << QJsonObject{{"rssi", 120}};
    QTest::newRow("get exciter") << QStringList{"get", "exciter"} << "get" << QJsonValue("exciter_ids")
                                 << QJsonObject{{"exciter_ids", QJsonArray{12, 3456}}} << QByteArray("0012 3456\n")
                                 << QJsonObject{{"exciter1", "0012"}, {"exciter2", "3456"}};
    QTest::newRow("info") << QStringList{"info"} << "get" << QJsonValue("info")
                          << QJsonObject{{"info", QJsonObject{{"id", "07"}, {"serial", "KT.00001"},
                                                              {"version", "V2.1"}}}}
                          << QByteArray("id 07\nserial KT.00001\nversion V2.1\n")
                          << QJsonObject{{"id", "07"}, {"serial", "KT.00001"}, {"version", "V2.1"}};
  }
  void DoneIsToldAsLocally() {
    QFETCH(QStringList, command);
    QFETCH(QString, verb);
    QFETCH(QJsonValue, asked);
    QFETCH(QJsonObject, values);
    QFETCH(QByteArray, out);
    QFETCH(QJsonObject, jsonValues);
    // The bridge's message is never expected in the output. Kestrin composes its text from the
    // returned values, just as it does locally.
    FakeBridge bridge(broker_.port(), Answering("done", "whatever the bridge says", values));
    QVERIFY(bridge.start());

    // Taken before the run, so expires can be checked against [before + 5 s, now + 5 s].
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Outcome text = Run(Via(broker_, command, {"--timeout", "5"}));
    QCOMPARE(text.code, 0);
    QCOMPARE(text.out, out);
    QCOMPARE(text.err, QByteArray());

    const QList<Request> requests = bridge.requests();
    // Exactly one request per call, with no resends.
    QCOMPARE(requests.size(), 1);
    const Request& r = requests.first();
    QCOMPARE(r.topic, kReaderTopic + '/' + verb);
    QVERIFY(!r.retained);
    QCOMPARE(r.qos, 1);
    QCOMPARE(r.json.value(verb), asked);
    QVERIFY(r.json.value("id").toString().startsWith("kestrin-"));
    // Expires when the caller stops waiting: not sooner, not much later.
    const QDateTime expires = QDateTime::fromString(r.json.value("expires").toString(), Qt::ISODateWithMs);
    QVERIFY2(expires.isValid() && expires.timeSpec() == Qt::UTC, qPrintable(r.json.value("expires").toString()));
    QVERIFY(expires >= before.addSecs(5) && expires <= QDateTime::currentDateTimeUtc().addSecs(5));
    // QJsonObject::keys() is sorted, so this checks the request carries exactly these three keys.
    QStringList keys{"expires", "id", verb};
    keys.sort();
    QCOMPARE(r.json.keys(), keys);

    // A second call on the same bridge, this time without --timeout, so expires is not checked
    // here.
    const Outcome json = Run(Via(broker_, command, {"--json"}));
    QCOMPARE(json.code, 0);
    QJsonObject want = jsonValues;
    want["ok"] = true;
    want["status"] = "done";
    // For set, only the first two words are kept: {"set","exciter","12","3456"} gives "set
    // exciter". Any other command keeps all its words, as in "get rssi" or "reset".
    want["command"] = command.mid(0, command.first() == "set" ? 2 : command.size()).join(' ');
    want["via"] = broker_.url("site1");
    QCOMPARE(json.json(), want);
    // Two calls, two ids.
    QCOMPARE(bridge.requests().size(), 2);
    QVERIFY(bridge.requests().at(0).json["id"] != bridge.requests().at(1).json["id"]);
  }

  // A failure: the bridge's sentence on standard error and in "error", and
  // the exit code a local outcome of that word has; a refusal is a usage
  // error (nothing reached the reader).
  void FailureKeepsTheBridgesWordAndExitCode_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("code");
    QTest::newRow("no-answer") << "no-answer" << 1;
    QTest::newRow("failed") << "failed" << 1;
    QTest::newRow("port-not-opened") << "port-not-opened" << 3;
    QTest::newRow("no-reader") << "no-reader" << 4;
    QTest::newRow("out-of-range") << "out-of-range" << 2;
    QTest::newRow("expired") << "expired" << 2;
    QTest::newRow("not-offered") << "not-offered" << 2;
    QTest::newRow("busy") << "busy" << 1;
    QTest::newRow("stopped") << "stopped" << 1;
    // A status word kestrin does not know still exits with 1.
    QTest::newRow("a word of a later bridge") << "overheated" << 1;
  }
  void FailureKeepsTheBridgesWordAndExitCode() {
    QFETCH(QString, status);
    QFETCH(int, code);
    const QString message = "could not set the gain level to 3: " + status;
    FakeBridge bridge(broker_.port(), Answering(status, message));
    QVERIFY(bridge.start());
    const Outcome o = Run(Via(broker_, {"set", "gain", "3"}, {"--json"}));
    QCOMPARE(o.code, code);
    // Standard error is exactly the bridge's message with the "kestrin: " prefix and a newline.
    QCOMPARE(o.err, "kestrin: " + message.toUtf8() + '\n');
    // The JSON keeps the asked value 3, the bridge's status word as given, and its message under
    // "error".
    const QJsonObject want{{"ok", false},           {"status", status},         {"command", "set gain"},
                           {"via", broker_.url("site1")}, {"value", 3}, {"error", message}};
    QCOMPARE(o.json(), want);
  }

  // A response that says done with a value the operation cannot give is a
  // wrong reply (exit 1), never printed as a result.
  void ValueOutOfItsRangeIsAWrongReply_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QJsonObject>("values");
    // 99999999999 does not fit an int.
    QTest::newRow("rssi past an int") << QStringList{"get", "rssi"} << QJsonObject{{"rssi_level", 99999999999.0}};
    QTest::newRow("rssi below 0") << QStringList{"get", "rssi"} << QJsonObject{{"rssi_level", -5}};
    QTest::newRow("rssi above 250") << QStringList{"get", "rssi"} << QJsonObject{{"rssi_level", 251}};
    QTest::newRow("rssi a fraction") << QStringList{"get", "rssi"} << QJsonObject{{"rssi_level", 1.5}};
    QTest::newRow("rssi as text") << QStringList{"get", "rssi"} << QJsonObject{{"rssi_level", "12"}};
    QTest::newRow("exciter past its range") << QStringList{"get", "exciter"}
                                            << QJsonObject{{"exciter_ids", QJsonArray{12, 10000}}};
    // Asked for 3, told done with 9: a value this set cannot have produced.
    QTest::newRow("set gain done as 9") << QStringList{"set", "gain", "3"} << QJsonObject{{"gain", 9}};
  }
  void ValueOutOfItsRangeIsAWrongReply() {
    QFETCH(QStringList, command);
    QFETCH(QJsonObject, values);
    FakeBridge bridge(broker_.port(), Answering("done", "done", values));
    QVERIFY(bridge.start());
    const Outcome o = Run(Via(broker_, command, {"--json"}));
    QCOMPARE(o.code, 1);
    // The wrong reply is reported with its own status, not the bridge's "done".
    QCOMPARE(o.json().value("status"), "reply-wrong");
    QCOMPARE(o.json().value("ok"), false);
    QVERIFY2(o.err.contains("cannot have"), o.err.constData());
  }

  // No bridge answers: the time-out's own exit code, once the time-out has
  // passed and not long after.
  void NoResponseEndsAtTheTimeout() {
    // Only a decoy with another id is sent, so no response ever matches the request.
    FakeBridge bridge(broker_.port(), [](const QJsonObject& request) {
      QJsonObject other = Response(request, "done", "not yours");
      other["id"] = "someone-else";
      return QList<QJsonObject>{other};
    });
    QVERIFY(bridge.start());
    const Outcome o = Run(Via(broker_, {"get", "rssi"}, {"--timeout", "1.5", "--json"}));
    // Exit 5 is the time-out's own code.
    QCOMPARE(o.code, 5);
    // Still one request, so kestrin did not resend while it waited.
    QCOMPARE(bridge.requests().size(), 1);
    // At least the full 1.5 s, and less than 3 s beyond it.
    QVERIFY2(o.ms >= 1500 && o.ms < 1500 + 3000, qPrintable(QString::number(o.ms)));
    QCOMPARE(o.json().value("status"), "no-response");
    QVERIFY2(o.err.contains("no response from the bridge of reader KT.00001 within 1.5 seconds"), o.err.constData());
  }

  // The broker itself: not there, or the login refused; exit 3, said plainly.
  void BrokerProblemIsExit3() {
    // A broker object whose port is reserved but never started. The connection should fail
    // quickly, well under 5 s.
    Broker absent;
    QVERIFY(absent.reservePort());
    const Outcome none = Run(Via(absent, {"info"}));
    QCOMPARE(none.code, 3);
    QVERIFY2(none.err.startsWith("kestrin: cannot reach MQTT broker 127.0.0.1:" + QByteArray::number(absent.port())),
             none.err.constData());
    QVERIFY2(none.ms < 5000, qPrintable(QString::number(none.ms)));

    Broker locked({"gate1", "right"});
    QVERIFY(locked.start());
    QTemporaryDir dir;
    QFile password(dir.filePath("password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    // The file's password does not match the one the broker was built with, so the login is
    // refused.
    password.write("wrong\n");
    password.close();
    const QStringList args{"info", "--via", locked.url("site1", "gate1"), "--reader", kSerial,
                           "--mqtt-password-file", password.fileName(), "--json"};
    const Outcome refused = Run(args);
    QCOMPARE(refused.code, 3);
    QVERIFY2(refused.err.contains("refused the login"), refused.err.constData());
    // The password text must not be echoed on either stream.
    QVERIFY(!refused.err.contains("wrong") && !refused.out.contains("wrong"));
    // The JSON still names the broker URL as it was given.
    QCOMPARE(refused.json().value("via"), locked.url("site1", "gate1"));
  }

  // A name service that never answers for the broker's host does not hold
  // the command past its time-out.
  void HangingNameServiceEndsAtTheTimeout() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The preloaded library makes the name lookup for the broker's host never return.
    env.insert("LD_PRELOAD", KESTRIN_HANGING_RESOLVER);
    const Outcome o =
        Run({"get", "rssi", "--via", "mqtt://resolver-hangs.test/site1", "--reader", kSerial, "--timeout", "1"}, env);
    // A hanging lookup counts as an unreachable broker (exit 3), ended by the 1 s time-out plus a
    // margin. With no port in the URL, the message names port 1883.
    QCOMPARE(o.code, 3);
    QVERIFY2(o.ms < 1000 + 4000, qPrintable(QString::number(o.ms)));
    QVERIFY2(o.err.contains("cannot reach MQTT broker resolver-hangs.test:1883"), o.err.constData());
  }

  // Against the bridge itself (read --mqtt-control on the simulated reader):
  // each command prints what it prints against the local port.
  void TheBridgesAnswersPrintAsTheLocalPorts() {
    SimProcess sim({"--serial", kSerial});
    QVERIFY(sim.start());
    // Every command is run twice, first on the local port and then through MQTT.
    const QList<QStringList> commands{{"info"}, {"get", "rssi"}, {"get", "exciter"}, {"set", "gain", "3"}};
    QList<QByteArray> local;
    for (const QStringList& c : commands) {
      // Local runs come first, while the simulated reader's port is still free for kestrin to
      // open.
      const Outcome o = Run(c + QStringList{"--device", sim.link(), "--speed", "19200,n,8,1"});
      QCOMPARE(o.code, 0);
      local << o.out;
    }
    // Kestrin itself runs as the reader's bridge. Its first output line is awaited before any
    // command is sent through it.
    Kestrin bridge(ReadArgs(sim, broker_.url("site1"), {"--mqtt-control"}));
    QVERIFY2(bridge.waitForLines(1), bridge.err().constData());
    for (qsizetype i = 0; i < commands.size(); ++i) {
      const Outcome via = Run(Via(broker_, commands[i]));
      QVERIFY2(via.code == 0, via.err.constData());
      // The output through the bridge must be byte for byte what the local port printed.
      QCOMPARE(via.out, local[i]);
    }
    bridge.signal(SIGTERM);
    // The bridge must stop on SIGTERM with exit code 0.
    QCOMPARE(bridge.finish(), 0);
  }

 private:
  Broker broker_;
};

// QTEST_GUILESS_MAIN provides the core event loop that qWaitFor spins while the bridge subscribes.
QTEST_GUILESS_MAIN(ViaE2eTest)
#include "via_e2e_test.moc"
