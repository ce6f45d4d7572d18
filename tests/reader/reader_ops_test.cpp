// Reader operations, the scan, reader ID and speed, reset and factory default,
// in virtual time against a scripted reader.
#include <QtTest>

#include "reader/window_operation.h"
#include "reader/window_handlers.h"
#include "support/rig.h"

using namespace kestrin;
using namespace kestrin::testing;
using Strings = std::vector<std::string>;

namespace {

// A reader that answers every command with a short ack and the probe with
// its reader information.
std::string Normal(const std::string& cmd) {
  if (cmd == "A00B") return InfoPayload();
  if (cmd == "A00V") return "V00001.85-01";
  return "A00";
}

struct Traffic : link::TrafficObserver {
  std::vector<link::TrafficRecord> records;
  void record(const link::TrafficRecord& r) override { records.push_back(r); }
};

}  // namespace

class ReaderOpsTest : public QObject {
  Q_OBJECT
 private slots:
  void GateWithoutReaderOpensNothing() {
    Rig r;
    r.answer(Normal);
    r.click(Ctl::btnGain);
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), 0);
    QCOMPARE(r.view.journal, (Strings{"hourglass", "disable frmModule", "lamp shComm red",
                                      "msg Start Scan Reader!", "tone 300/300", "enable frmModule",
                                      "default cursor"}));
    QVERIFY(r.clock.sleeps.empty());
  }

  // Set Gain: open, 200 ms, probe, 200 ms, command, close; then lamp,
  // message, tone, and the window back.
  void OneShotWireSequenceAndReport() {
    Rig r;
    r.found();
    r.answer(Normal);
    r.click(Ctl::btnGain);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00W1C01C7"}));
    QCOMPARE(r.opens(), (Strings{"/dev/ttyK3 19200,e,8,1"}));
    const auto t = r.frameTimes();
    QCOMPARE(t[0], 200u);
    // Between them: the probe's frame (CR written 8 ms after its TAB), the
    // reply 2 ms later, then the pause.
    QCOMPARE(t[1], 200u + 10u + 200u);
    QCOMPARE(r.port.count(link::MemoryPort::Event::Close), 1);
    QCOMPARE(r.view.journalOf({"lamp", "msg", "tone", "enable", "disable", "hourglass", "default"}),
             (Strings{"hourglass", "disable frmModule", "msg Set Gain", "lamp shComm yellow",
                      "msg Set Gain Ok", "tone 1000/300", "enable frmModule", "default cursor"}));
    // The port is closed before the result is shown.
    QVERIFY(r.port.events.back().kind == link::MemoryPort::Event::Close);
  }

  void FailedCommandIsPrecededByASecondProbe() {
    Rig r;
    r.found();
    int commandsSeen = 0;
    r.answer([&](const std::string& cmd) -> std::string {
      if (cmd == "A00B") return InfoPayload();
      return ++commandsSeen == 1 ? "-" : "A00";
    });
    r.click(Ctl::btnAddr);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00W060131", "A00B", "A00W060131"}));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Address Ok"));
  }

  void SilentReaderEndsInErrorRowAfterThreeProbes() {
    Rig r;
    r.found();
    r.answer([](const std::string&) { return std::string("-"); });
    r.click(Ctl::btnFreq);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00B", "A00B"}));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Freq Error"));
    QCOMPARE(r.view.color(Ctl::shComm), Color::Red);
    QVERIFY(r.view.enabled(Ctl::Form));
    QVERIFY(!r.view.hourglass);
  }

  // Only a verified reply of exactly 16 bytes counts as the reader.
  void ProbeNeedsSixteenBytes_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("commandSent");
    QTest::newRow("15 bytes") << QByteArray("R070KT00012") << false;
    QTest::newRow("16 bytes") << QByteArray("R070KT000123") << true;
    QTest::newRow("17 bytes") << QByteArray("R070KT0001234") << false;
  }
  void ProbeNeedsSixteenBytes() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, commandSent);
    Rig r;
    r.found();
    const std::string p = payload.toStdString();
    r.answer([p](const std::string& cmd) { return cmd == "A00B" ? p : std::string("A00"); });
    r.click(Ctl::btnChannel);
    QCOMPARE(r.commands().size(), commandSent ? size_t(2) : size_t(3));
  }

  // A command answered by any well-framed reply counts as done.
  void AnyVerifiedReplyIsSuccess() {
    Rig r;
    r.found();
    r.answer([](const std::string& cmd) { return cmd == "A00B" ? InfoPayload() : std::string(); });
    r.click(Ctl::btnGain);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
  }

  void PortThatDoesNotOpenReportsAtOnce() {
    Rig r({});
    r.found();
    r.click(Ctl::btnID);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Reader ID Error"));
    QVERIFY(r.clock.sleeps.empty());
    QCOMPARE(r.port.count(link::MemoryPort::Event::Close), 0);
    QVERIFY(QByteArray::fromStdString(r.view.detail(Ctl::pnMsg)).contains("/dev/ttyK3"));
    QVERIFY(r.view.enabled(Ctl::Form));
  }

  void ResetSendsOneFrameFiftyMsAfterOpen() {
    Rig r;
    r.found();
    r.answer(Normal);
    r.click(Ctl::btnReset);
    QCOMPARE(r.commands(), (Strings{"A00HR"}));
    QCOMPARE(r.frameTimes(), (std::vector<uint32_t>{50}));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Reader Reset Ok"));
    r.answer([](const std::string&) { return std::string("-"); });
    r.click(Ctl::btnReset);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("TReader Reset Error"));
  }

  void FactoryDefaultTriesTwiceAndSetsTheWindow() {
    Rig r;
    r.found();
    r.view.setPosition(Ctl::sbAddr, 100);
    r.view.setPosition(Ctl::sbID, 42);
    r.view.select(Ctl::cmbBaudRate, 9);
    r.answer([](const std::string& cmd) { return cmd == "A00B" ? InfoPayload() : std::string("-"); });
    r.click(Ctl::btnFactory);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00X5A", "A00B", "A00X5A"}));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Default Error"));
    QCOMPARE(r.view.caption(Ctl::pnAddr), std::string("049"));
    QCOMPARE(r.view.caption(Ctl::pnFreq), std::string("059"));
    QCOMPARE(r.view.caption(Ctl::pnChannel), std::string("000"));
    QCOMPARE(r.view.caption(Ctl::pnID), std::string("01"));
    QCOMPARE(r.view.selectedIndex(Ctl::cmbBaudRate), 5);
    QCOMPARE(r.state.ScanBaudRateNo, 5);
  }

  void FactoryDefaultWithoutReaderLeavesTheWindow() {
    Rig r;
    r.view.setPosition(Ctl::sbAddr, 100);
    r.click(Ctl::btnFactory);
    QCOMPARE(r.view.position(Ctl::sbAddr), 100);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Start Scan Reader!"));
  }

  // The set-ID command carries the serial number of the probe of the same attempt.
  void SetIdUsesSerialOfSameAttempt() {
    Rig r;
    r.found();
    r.view.setPosition(Ctl::sbID, 5);
    int probes = 0;
    r.answer([&](const std::string& cmd) -> std::string {
      if (cmd == "A00B") return InfoPayload("07", ++probes == 1 ? "SERIAL01" : "SERIAL02");
      return cmd == "A00CSERIAL0205" ? "A00" : "-";
    });
    r.click(Ctl::btnID);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00CSERIAL0105", "A00B", "A00CSERIAL0205"}));
    QCOMPARE(r.view.journalOf({"msg"}).front(), std::string("msg Set Reader ID = 05"));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Reader ID Ok"));
  }

  void SpeedCommands_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("0") << 0 << QByteArray("A00E0");
    QTest::newRow("5") << 5 << QByteArray("A00E5");
    QTest::newRow("9") << 9 << QByteArray("A00E9");
    QTest::newRow("10") << 10 << QByteArray("A00EA");
    QTest::newRow("11") << 11 << QByteArray("A00EB");
  }
  void SpeedCommands() {
    QFETCH(int, index);
    QFETCH(QByteArray, command);
    QCOMPARE(QByteArray::fromStdString(link::SpeedCommand(index)), command);
  }

  // The new speed is used by later operations and kept in memory only.
  void SpeedChangeFollowsInMemory() {
    Rig r;
    r.found();
    r.answer(Normal);
    r.view.select(Ctl::cmbBaudRate, 7);
    r.click(Ctl::btnBaudRate);
    QCOMPARE(r.view.journalOf({"msg"}).front(), std::string("msg Set Reader BaudRate = 38400,e,8,1"));
    QCOMPARE(r.commands().back(), std::string("A00E7"));
    QCOMPARE(r.state.ScanBaudRateNo, 7);
    QCOMPARE(r.state.ScanBaudRate, std::string("38400,e,8,1"));
    QCOMPARE(r.store.scanWrites, 0);
    r.click(Ctl::btnGain);
    QCOMPARE(r.opens().back(), std::string("/dev/ttyK3 38400,e,8,1"));
  }

  void FailedSpeedChangeKeepsSettings() {
    Rig r;
    r.found();
    r.answer([](const std::string& cmd) { return cmd == "A00B" ? InfoPayload() : std::string("-"); });
    r.view.select(Ctl::cmbBaudRate, 11);
    r.click(Ctl::btnBaudRate);
    QCOMPARE(r.state.ScanBaudRateNo, 5);
    QCOMPARE(r.state.ScanBaudRate, std::string("19200,e,8,1"));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Reader BaudRate Error"));
  }

  // ---- The scan ----

  // Found at the port in use: nothing stored; serial, ID and version shown.
  void ScanFindsStoredPortWithoutWriting() {
    Rig r;
    r.state.ScanCommNo = 3;
    r.answer(Normal);
    r.click(Ctl::btnScan);
    QVERIFY(r.state.ReaderFound);
    QCOMPARE(r.store.scanWrites, 0);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00V"}));
    QCOMPARE(r.view.caption(Ctl::pnSerial), std::string("S/N : KT000123"));
    QCOMPARE(r.view.caption(Ctl::pnVersion), std::string("VER : 01.85-01"));
    QCOMPARE(r.view.caption(Ctl::pnID), std::string("07"));
    QCOMPARE(r.view.position(Ctl::sbID), 7);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Get Reader Info Ok. (COM : #3)"));
    QCOMPARE(r.view.journalOf({"busy", "lamp", "tone"}),
             (Strings{"busy on", "busy off", "lamp shComm yellow", "tone 1000/300"}));
    QVERIFY(r.view.detail(Ctl::pnMsg).empty());
    QVERIFY(!r.view.hourglass);
  }

  // With chkLock ticked each port is tried at the index in use only; ports
  // that do not open are skipped without a message; COM16 is the last.
  void SweepWithLockTriesOneIndexPerPort() {
    Rig r({2, 16, 17});
    r.view.lock = true;
    r.state.ScanBaudRateNo = 7;
    r.state.ScanBaudRate = "38400,e,8,1";
    r.answer([](const std::string&) { return std::string("-"); });
    r.click(Ctl::btnScan);
    QCOMPARE(r.opens(), (Strings{"/dev/ttyK2 38400,e,8,1", "/dev/ttyK16 38400,e,8,1"}));
    QCOMPARE(r.commands().size(), size_t(4));  // two probes per port
    QCOMPARE(r.view.journalOf({"msg Scan COM"}), (Strings{"msg Scan COM : #2", "msg Scan COM : #16"}));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Reader Not Find"));
    // The tooltip tells which ports could not be opened, and why.
    const QByteArray tip = QByteArray::fromStdString(r.view.detail(Ctl::pnMsg));
    QVERIFY2(tip.contains("COM1 (/dev/ttyK1): no such device") && !tip.contains("COM2 ") &&
                 !tip.contains("COM17"),
             tip);
    QCOMPARE(r.view.selectedIndex(Ctl::cmbBaudRate), 5);
    QCOMPARE(r.state.ScanBaudRateNo, 7);
    QCOMPARE(r.state.ScanBaudRate, std::string("38400,e,8,1"));
    QCOMPARE(r.store.scanWrites, 0);
    QVERIFY(!r.state.ReaderFound);
    QCOMPARE(r.view.journalOf({"busy", "lamp", "tone"}),
             (Strings{"busy on", "busy off", "lamp shComm red", "tone 300/300"}));
  }

  // Without the lock, every index of a port before the next port, the list
  // following the index; the sweep's find is stored once, at once.
  void SweepWithoutLockStoresTheFind() {
    Rig r({1, 3});
    r.view.lock = false;
    r.port.setResponder([](const std::string& dev, const std::string& spec,
                           const link::CommandScanner::Command& cmd) {
      std::vector<link::MemoryPort::Chunk> out;
      if (dev == "/dev/ttyK3" && spec == "38400,e,8,1")
        out.push_back({2, link::ReplyFrame(Normal(cmd.text)), false});
      return out;
    });
    r.click(Ctl::btnScan);
    Strings want;
    for (const char* spec : BaudSpecs) want.push_back(std::string("/dev/ttyK1 ") + spec);
    for (int i = 0; i <= 7; ++i) want.push_back(std::string("/dev/ttyK3 ") + BaudSpecs[size_t(i)]);
    want.push_back("/dev/ttyK3 38400,e,8,1");  // the version request
    QCOMPARE(r.opens(), want);
    QCOMPARE(r.store.scanWrites, 1);
    QCOMPARE(r.store.saved.ScanCommNo, 3);
    QCOMPARE(r.store.saved.ScanBaudRateNo, 7);
    QCOMPARE(r.store.saved.ScanBaudRate, std::string("38400,e,8,1"));
    // COM2 does not open: its first index is selected, then the sweep moves on.
    std::vector<int> sel(r.view.selections.begin(), r.view.selections.begin() + 21);
    std::vector<int> wantSel = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    QCOMPARE(sel, wantSel);
    QVERIFY(r.state.ReaderFound);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Get Reader Info Ok. (COM : #3)"));
  }

  void ScanProbeAnsweredButNoVersion() {
    Rig r;
    r.state.ScanCommNo = 3;
    r.answer([](const std::string& cmd) { return cmd == "A00B" ? InfoPayload() : std::string("-"); });
    r.click(Ctl::btnScan);
    QVERIFY(!r.state.ReaderFound);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Get Reader Info Error. (COM : #3)"));
    QCOMPARE(r.view.caption(Ctl::pnVersion), std::string("VER : __.__-__"));
    QCOMPARE(r.view.color(Ctl::shComm), Color::Red);
    QVERIFY(!r.view.busy);
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), r.port.count(link::MemoryPort::Event::Close));
  }

  // The reader information: the scan's probe and version request at the port
  // in use, paced as the scan paces them; no other port, nothing stored.
  void ReaderInfoAtThePortInUseOnly() {
    Rig r({1, 3});
    r.view.lock = false;
    r.state.ScanCommNo = 3;
    r.answer(Normal);
    const reader::Outcome o = reader::ReaderInfoClick(r.context);
    QCOMPARE(r.opens(), (Strings{"/dev/ttyK3 19200,e,8,1", "/dev/ttyK3 19200,e,8,1"}));
    QCOMPARE(r.commands(), (Strings{"A00B", "A00V"}));
    QCOMPARE(r.frameTimes(), (std::vector<uint32_t>{100, 100}));
    QCOMPARE(r.store.scanWrites, 0);
    QVERIFY(r.state.ReaderFound);
    QCOMPARE(o.id, std::string("07"));
    QCOMPARE(o.serial, std::string("KT000123"));
    QCOMPARE(o.version, std::string("01.85-01"));
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Get Reader Info Ok. (COM : #3)"));
  }

  void ReaderInfoWithoutAnswerOrPort_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("probes");
    QTest::addColumn<QByteArray>("detail");
    QTest::newRow("silent") << true << 3 << QByteArray();
    QTest::newRow("missing") << false << 0 << QByteArray("COM3 (/dev/ttyK3): no such device");
  }
  void ReaderInfoWithoutAnswerOrPort() {
    QFETCH(bool, present);
    QFETCH(int, probes);
    QFETCH(QByteArray, detail);
    Rig r(present ? std::initializer_list<int>{1, 3} : std::initializer_list<int>{1});
    r.state.ScanCommNo = 3;
    r.answer([](const std::string&) { return std::string("-"); });
    const reader::Outcome o = reader::ReaderInfoClick(r.context);
    QCOMPARE(r.commands().size(), size_t(probes));
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), present ? 1 : 0);
    QVERIFY(!r.state.ReaderFound);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Reader Not Find"));
    QCOMPARE(QByteArray::fromStdString(r.view.detail(Ctl::pnMsg)).left(detail.size()), detail);
    QCOMPARE(o.openError.kind, present ? link::OpenError::None : link::OpenError::Missing);
    QCOMPARE(r.store.scanWrites, 0);
  }

  // A reader ID that is not two digits is shown as received; the bar stays.
  void ScanShowsNonDigitIdAsReceived_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<int>("position");
    QTest::newRow("letters") << QByteArray("A7") << QByteArray("A7") << 42;
    QTest::newRow("control chars") << QByteArray("\x01\x02") << QByteArray("\x01\x02") << 42;
    QTest::newRow("00 clamps to 1") << QByteArray("00") << QByteArray("01") << 1;
    QTest::newRow("same position keeps text") << QByteArray("42") << QByteArray("42") << 42;
  }
  void ScanShowsNonDigitIdAsReceived() {
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, shown);
    QFETCH(int, position);
    Rig r;
    r.state.ScanCommNo = 3;
    r.view.setPosition(Ctl::sbID, 42);
    const std::string idText = id.toStdString();
    r.answer([idText](const std::string& cmd) { return cmd == "A00B" ? InfoPayload(idText) : Normal(cmd); });
    r.click(Ctl::btnScan);
    QCOMPARE(QByteArray::fromStdString(r.view.caption(Ctl::pnID)), shown);
    QCOMPARE(r.view.position(Ctl::sbID), position);
    QVERIFY(r.state.ReaderFound);
    QVERIFY(!r.view.busy);
    QVERIFY(!r.view.hourglass);
  }

  // Control characters from the reader never reach the wire inside a command:
  // a serial number holding LF and TAB keeps the reply at 16 bytes, so every
  // probe passes and it is the exchange's guard that refuses the command.
  void HostileSerialNeverReachesTheWire() {
    Rig r;
    r.found();
    r.answer([](const std::string& cmd) -> std::string {
      if (cmd == "A00B") return InfoPayload("07", "KT\n\t0001");
      return "A00";
    });
    Traffic traffic;
    r.link.setTrafficObserver(&traffic);
    r.click(Ctl::btnID);
    QCOMPARE(r.commands(), (Strings{"A00B", "A00B", "A00B"}));
    int refused = 0;
    for (const link::TrafficRecord& t : traffic.records)
      if (t.kind == link::TrafficRecord::Exchange && t.ending == link::TrafficRecord::NotSent) ++refused;
    QCOMPARE(refused, 3);
    for (const auto& e : r.port.events)
      if (e.kind == link::MemoryPort::Event::Write) QVERIFY(e.data.find("A00C") == std::string::npos);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Reader ID Error"));
    QVERIFY(r.view.enabled(Ctl::Form));
  }

  // The device vanishes during an operation: the operation fails, the port is
  // closed, and the tooltip says that the port went away.
  void PortThatWentAwayDuringAnOperationIsNamed() {
    Rig r;
    r.found();
    r.port.setResponder([](const std::string&, const std::string&, const link::CommandScanner::Command& cmd) {
      std::vector<link::MemoryPort::Chunk> out;
      if (cmd.text == "A00B")
        out.push_back({2, link::ReplyFrame(InfoPayload()), false});
      else
        out.push_back({1, "", true});  // unplugged while the command waits for its reply
      return out;
    });
    r.click(Ctl::btnGain);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Gain Error"));
    QCOMPARE(r.view.detail(Ctl::pnMsg), std::string("COM3: the port went away during the operation"));
    QVERIFY(!r.port.isOpen());
    QVERIFY(r.view.enabled(Ctl::Form) && !r.view.hourglass);
  }

  // An exception inside any operation (here: thrown by the port as the first
  // frame goes out) leaves the window as it was before the click: enabled,
  // the default cursor, not busy, controls unlocked, the port closed; and the
  // next click works.
  void ExceptionInsideAnOperationRestoresTheWindow_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("one-shot") << int(Ctl::btnGain);
    QTest::newRow("scan") << int(Ctl::btnScan);
    QTest::newRow("reset") << int(Ctl::btnReset);
    QTest::newRow("tag reading") << int(Ctl::btnReadCard);
  }
  void ExceptionInsideAnOperationRestoresTheWindow() {
    QFETCH(int, button);
    Rig r;
    r.found();
    bool armed = true;
    r.port.setResponder([&](const std::string&, const std::string&, const link::CommandScanner::Command& cmd) {
      if (armed) {
        armed = false;
        throw std::runtime_error("injected");
      }
      std::vector<link::MemoryPort::Chunk> out{{2, link::ReplyFrame(Normal(cmd.text)), false}};
      return out;
    });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, r.click(Ctl(button)));
    QVERIFY(r.view.enabled(Ctl::Form));
    QVERIFY(!r.view.hourglass);
    QVERIFY(!r.view.busy);
    QVERIFY(!r.port.isOpen());
    QVERIFY(!r.state.TagReading);
    QVERIFY(!r.controller.tagReader().running());
    QVERIFY(r.view.enabled(Ctl::btnExit) && r.view.enabled(Ctl::btnBIG5));
    QCOMPARE(r.view.caption(Ctl::btnReadCard), std::string("Read TAG"));
    r.found();
    r.click(Ctl::btnGain);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
  }
};

QTEST_GUILESS_MAIN(ReaderOpsTest)
#include "reader_ops_test.moc"
