// Requests run on a reading's open port between two of its polls, their
// responses, and a reader sought again at every serial setting of its device;
// in virtual time against a scripted reader.
#include <QtTest>

#include "app/control_runner.h"
#include "app/reader_refind.h"
#include "radio/operations.h"
#include "support/rig.h"

using namespace kestrin;
using namespace kestrin::testing;
using Strings = std::vector<std::string>;

namespace {

// JSON written with single quotes, which the tests' payloads hold none of.
QByteArray J(const char* text) { return QByteArray(text).replace('\'', '"'); }

const QDateTime kNow = QDateTime::fromString("2025-03-01T12:00:00Z", Qt::ISODate);

app::ControlRequest Parse(const QByteArray& payload) {
  const app::ParsedRequest p = app::ParseControlRequest(payload, kNow);
  if (!p.ok()) qFatal("refused: %s", p.refusal().message.c_str());
  return p.request();
}

int SpeedIndex(std::string_view text) {
  return int(std::find(BaudSpecs.begin(), BaudSpecs.end(), text) - BaudSpecs.begin());
}

// A reader that answers at one serial setting only, tells a new tag at every
// poll (00000001, 00000002, ...) and moves to the setting a speed command
// names once it has acknowledged it.
struct ScriptedReader {
  std::string spec = "19200,e,8,1";
  int tags = 0;
  bool silentToCommands = false;

  link::MemoryPort::Responder responder() {
    return [this](const std::string&, const std::string& at, const link::CommandScanner::Command& cmd) {
      std::vector<link::MemoryPort::Chunk> out;
      if (at != spec) return out;
      const std::string& c = cmd.text;
      std::string p = "A00";
      if (c == "A00F") {
        char id[16];
        std::snprintf(id, sizeof id, "T0000%08X", ++tags);
        p = id;
      } else if (c == "A00B") {
        p = InfoPayload();
      } else if (c == "A00V") {
        p = "V00001.85-01";
      } else if (silentToCommands) {
        return out;
      } else if (c == "A00O") {
        p = "O00078";
      } else if (c == "A00P") {
        p = "P00000120034";
      } else if (c.rfind(link::kCmdSetSpeed, 0) == 0) {
        spec = BaudSpecs[static_cast<size_t>(std::stoi(c.substr(std::string(link::kCmdSetSpeed).size()), nullptr, 16))];
      }
      out.push_back({2, link::ReplyFrame(p), false});
      return out;
    };
  }
};

// Every tag the reading tells of, in order.
struct Tags : TagListener {
  std::vector<int> ids;
  void tagRead(const std::string& id) override { ids.push_back(std::stoi(id, nullptr, 16)); }
};

struct Frame {
  std::string command;
  uint32_t at;  // after the operation began
  bool operator==(const Frame&) const = default;
};

// The frames written from `from` on, up to the first tag poll.
std::vector<Frame> FramesOf(const Rig& r, uint32_t from) {
  std::vector<Frame> out;
  const Strings commands = r.commands();
  size_t i = 0;
  for (const auto& e : r.port.events) {
    if (e.kind != link::MemoryPort::Event::Write || e.data.empty() || e.data[0] != '\t') continue;
    const std::string& c = commands[i++];
    if (e.at < from) continue;
    if (c == link::kCmdTagRead) break;
    out.push_back({c, e.at - from});
  }
  return out;
}

// Tag reading on COM3 that runs `request` at its `at`th turn between two
// polls and stops at the turn `stopAt`.
struct ReadingWithRequest {
  Rig r;
  ScriptedReader reader;
  Tags tags;
  std::optional<QJsonObject> response;
  uint32_t ranAt = 0;
  int turns = 0;

  void run(const app::ControlRequest& request, int at = 3, int stopAt = 6, const app::ControlPolicy& policy = {}) {
    r.found();
    r.port.setResponder(reader.responder());
    r.context.tags = &tags;
    reader::OpContext ops = r.context.ops(nullptr);
    radio::ReadTags(ops, {}, [&](reader::OpContext& onPort) {
      ++turns;
      if (turns == at) {
        ranAt = r.clock.nowMs();
        response = app::RunControlRequest(onPort, request, policy);
      }
      if (turns == stopAt) r.state.TagReading = false;
    });
  }
};

}  // namespace

class ControlRunTest : public QObject {
  Q_OBJECT
 private slots:
  // A request run between two polls sends what the window's button sends:
  // the same probe, pauses, tries and frames, with no opening or closing of
  // its own; the polls go on afterwards and every tag read reaches the
  // listener, in order.
  void RequestBetweenPollsSendsTheWindowsFrames_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("silent");
    QTest::newRow("set gain") << J("{'id':1,'set':{'gain':3}}") << false;
    QTest::newRow("set exciter_ids") << J("{'id':1,'set':{'exciter_ids':[12,34]}}") << false;
    QTest::newRow("get rssi_level") << J("{'id':1,'get':'rssi_level'}") << false;
    QTest::newRow("reset") << J("{'id':1,'set':{'reset':true}}") << false;
    QTest::newRow("get info") << J("{'id':1,'get':'info'}") << false;
    QTest::newRow("set address, no answer") << J("{'id':1,'set':{'address':9}}") << true;
  }
  void RequestBetweenPollsSendsTheWindowsFrames() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, silent);
    const app::ControlRequest request = Parse(payload);

    // The window's operation, on a port of its own.
    Rig window;
    window.found();
    ScriptedReader windowReader;
    windowReader.silentToCommands = silent;
    window.port.setResponder(windowReader.responder());
    reader::OpContext ops = window.context.ops(nullptr);
    const uint32_t began = window.clock.nowMs();
    const reader::Outcome alone = request.operation().run(ops, request.values);
    QVERIFY(!FramesOf(window, began).empty());

    ReadingWithRequest reading;
    reading.reader.silentToCommands = silent;
    reading.run(request);
    QVERIFY(reading.response);
    QCOMPARE(FramesOf(reading.r, reading.ranAt), FramesOf(window, began));
    QCOMPARE(reading.response->value("status").toString(), QString(reader::StatusWord(alone.status)));
    // One opening and one closing: the reading's.
    QCOMPARE(reading.r.port.count(link::MemoryPort::Event::Open), 1);
    QCOMPARE(reading.r.port.count(link::MemoryPort::Event::Close), 1);
    // Polls before and after; every poll's tag told, none twice, none lost.
    const Strings commands = reading.r.commands();
    const auto first = std::find_if(commands.begin(), commands.end(), [](auto& c) { return c != "A00F"; });
    QCOMPARE(first - commands.begin(), 2);
    QCOMPARE(commands.back(), std::string("A00F"));
    const int polls = int(std::count(commands.begin(), commands.end(), std::string("A00F")));
    QCOMPARE(polls, 5);
    QCOMPARE(reading.tags.ids, (std::vector<int>{1, 2, 3, 4, 5}));
  }

  // A speed change by request: the reader moves, the port is opened again at
  // the new setting, the state holds it, and the polls go on there.
  void SpeedChangeKeepsReadingAtTheNewSetting() {
    ReadingWithRequest reading;
    reading.run(Parse(J("{'id':'s1','set':{'speed':'9600,n,8,1'}}")));
    QCOMPARE(reading.response->value("status").toString(), QString("done"));
    QCOMPARE(reading.response->value("speed").toString(), QString("9600,n,8,1"));
    QCOMPARE(reading.r.state.ScanBaudRate, std::string("9600,n,8,1"));
    QCOMPARE(reading.r.state.ScanBaudRateNo, SpeedIndex("9600,n,8,1"));
    QCOMPARE(reading.r.opens(), (Strings{"/dev/ttyK3 19200,e,8,1", "/dev/ttyK3 9600,n,8,1"}));
    QCOMPARE(reading.r.port.spec(), std::string("9600,n,8,1"));
    // Three polls at the new setting, each answered.
    QCOMPARE(reading.tags.ids, (std::vector<int>{1, 2, 3, 4, 5}));
  }

  // The policy refuses a speed change the service would not follow: nothing
  // goes on the wire and the reading keeps its setting.
  void RefusedSpeedChangeSendsNothing() {
    ReadingWithRequest reading;
    app::ControlPolicy policy;
    policy.speedRefused = "the service does not keep its settings";
    reading.run(Parse(J("{'id':'s1','set':{'speed':'9600,n,8,1'}}")), 3, 6, policy);
    QCOMPARE(reading.response->value("status").toString(), QString("not-offered"));
    for (const std::string& c : reading.r.commands()) QCOMPARE(c, std::string("A00F"));
    QCOMPARE(reading.r.state.ScanBaudRate, std::string("19200,e,8,1"));
  }

  // The response: the id as given, the status, the sentence the command
  // line would write, and what was written or read under the request's key.
  void ResponsesSayWhatHappened_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("response");
    QTest::newRow("gain written") << J("{'id':'g','set':{'gain':3}}") << false
                                  << J("{'gain':3,'id':'g','message':'gain level set to 3','status':'done'}");
    QTest::newRow("reader ID written")
        << J("{'id':4,'set':{'reader_id':7}}") << false
        << J("{'id':4,'message':'reader ID set to 07','reader_id':7,'status':'done'}");
    QTest::newRow("RSSI level read")
        << J("{'id':'r','get':'rssi_level'}") << false
        << J("{'id':'r','message':'RSSI level 120','rssi_level':120,'status':'done'}");
    QTest::newRow("exciter IDs read")
        << J("{'id':'e','get':'exciter_ids'}") << false
        << J("{'exciter_ids':[12,34],'id':'e','message':'exciter IDs 0012 0034','status':'done'}");
    QTest::newRow("info read") << J("{'id':'i','get':'info'}") << false
                               << J("{'id':'i','info':{'id':'07','serial':'KT000123','version':'01.85-01'},"
                                 "'message':'reader ID 07, serial number KT000123, firmware version 01.85-01',"
                                 "'status':'done'}");
    QTest::newRow("reset") << J("{'id':'x','set':{'reset':true}}") << false
                           << J("{'id':'x','message':'reader reset','status':'done'}");
    QTest::newRow("no answer to the command")
        << J("{'id':'g','set':{'gain':3}}") << true
        << J("{'id':'g','message':'could not set the gain level to 3: the reader on COM3 (/dev/ttyK3) answered "
                "the probe at 19200,e,8,1 but not the command; try again','status':'failed'}");
  }
  void ResponsesSayWhatHappened() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, silent);
    QFETCH(QByteArray, response);
    ReadingWithRequest reading;
    reading.reader.silentToCommands = silent;
    reading.run(Parse(payload));
    QCOMPARE(QJsonDocument(*reading.response).toJson(QJsonDocument::Compact), response);
  }

  void RefusalsAnswerWithTheirIdAndWord() {
    const app::ParsedRequest p = app::ParseControlRequest(J("{'id':'q','set':{'gain':9}}"), kNow);
    QCOMPARE(QJsonDocument(app::RefusalResponse(p.refusal())).toJson(QJsonDocument::Compact),
             J("{'id':'q','message':'gain takes a value from 1 to 7','status':'out-of-range'}"));
  }

  // Outside a reading, the same request opens and closes the port itself,
  // and a request while a reading holds the port without its hook is still
  // refused (the port is the reading's).
  void OutsideReadingTheRequestOpensItsOwnPort() {
    Rig r;
    r.found();
    ScriptedReader reader;
    r.port.setResponder(reader.responder());
    reader::OpContext ops = r.context.ops(nullptr);
    QCOMPARE(app::RunControlRequest(ops, Parse(J("{'id':1,'set':{'gain':3}}"))).value("status").toString(),
             QString("done"));
    QCOMPARE(r.port.count(link::MemoryPort::Event::Close), 1);
    r.state.TagReading = true;
    QCOMPARE(app::RunControlRequest(ops, Parse(J("{'id':1,'set':{'gain':3}}"))).value("status").toString(),
             QString("port-not-opened"));
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), 1);
  }

  // ---- The reader sought again on its device ----

  // The reader answers at one setting only: the configured setting is tried
  // first, then the list in its order, on the device given (not the one the
  // port map names), until the probe is answered.
  void ReaderIsFoundAgainAtItsNewSetting() {
    Rig r({3, 5});
    ScriptedReader reader;
    reader.spec = "4800,n,8,1";
    r.port.setResponder(reader.responder());
    reader::OpContext ops = r.context.ops(nullptr);
    const int configured = SpeedIndex("19200,e,8,1");
    const app::Refind found = app::FindReaderAgain(ops, {3, "/dev/ttyK5"}, configured);
    QVERIFY(found.found());
    QCOMPARE(found.index(), SpeedIndex("4800,n,8,1"));
    QCOMPARE(found.sweep.serial, std::string("KT000123"));
    Strings expected = {"/dev/ttyK5 19200,e,8,1"};
    for (int i = 0; i <= found.index(); ++i)
      if (i != configured) expected.push_back("/dev/ttyK5 " + std::string(BaudSpecs[size_t(i)]));
    expected.push_back("/dev/ttyK5 4800,n,8,1");  // the version request
    QCOMPARE(r.opens(), expected);
    // The caller takes the find: nothing is stored or changed.
    QCOMPARE(r.state.ScanCommNo, 0);
    QCOMPARE(r.store.scanWrites, 0);
  }

  void SilentDeviceIsSweptAtAllTwelveSettings() {
    Rig r;
    r.answer([](const std::string&) { return std::string("-"); });
    reader::OpContext ops = r.context.ops(nullptr);
    const app::Refind found = app::FindReaderAgain(ops, {3, "/dev/ttyK3"}, 5);
    QVERIFY(!found.found());
    QCOMPARE(found.sweep.state, reader::PortSweep::NoReader);
    Strings specs;
    for (const std::string& o : r.opens()) specs.push_back(o.substr(o.find(' ') + 1));
    QCOMPARE(specs.size(), BaudSpecs.size());
    QCOMPARE(std::set<std::string>(specs.begin(), specs.end()).size(), BaudSpecs.size());
  }
};

QTEST_GUILESS_MAIN(ControlRunTest)
#include "control_run_test.moc"
