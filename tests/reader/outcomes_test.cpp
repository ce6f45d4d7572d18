// What every reader operation returns: for each, one table of cases (done,
// and each way it fails) against the in-memory reader, checked on the outcome
// alone: the status, the catalogue row, the port, device and serial setting
// used, why a port did not open, and the values written or read.
#include <QtTest>

#include "reader/window_handlers.h"
#include "support/rig.h"

using namespace kestrin;
using namespace kestrin::testing;
using reader::ShownOutcome;
using reader::Status;

namespace {

// What stands between the operation and a good reader.
enum class Fault {
  None,
  NoReader,       // no scan has found one
  Missing,        // the device is not there
  Busy,           // another program holds it
  Silent,         // nothing answers
  CommandSilent,  // the probe is answered, the command is not
  BadReply,       // the command's reply cannot be used
};

// The reader: the probe, the version, an RSSI level of 0x7B, exciter IDs
// 0123 and 0456, and an ack for the rest; with the fault on top.
std::string Reply(Fault f, const std::string& cmd) {
  if (f == Fault::Silent) return "-";
  if (cmd == "A00B") return InfoPayload();
  if (f == Fault::CommandSilent) return "-";
  if (cmd == "A00V") return "V00001.85-01";
  if (f == Fault::BadReply) return "A0";
  if (cmd == "A00O") return "O0007B";
  if (cmd == "A00P") return "P00001230456";
  return "A00";
}

}  // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(kestrin::reader::Status)
Q_DECLARE_METATYPE(kestrin::Ctl)

namespace {

ShownOutcome Run(Rig& r, Ctl button, Fault f) {
  r.found();
  if (f == Fault::NoReader) r.state.ReaderFound = false;
  if (f == Fault::Missing) r.port.removeDevice("/dev/ttyK3");
  if (f == Fault::Busy) r.port.setBusy("/dev/ttyK3", true);
  r.answer([f](const std::string& cmd) { return Reply(f, cmd); });
  return r.controller.run(button);
}

void Columns() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<Status>("status");
  QTest::addColumn<int>("row");
}

// The cases every one-shot operation shares: its name row is followed by its
// Ok and its Error row.
void OneShotRows(int nameRow, bool probes = true) {
  Columns();
  QTest::newRow("done") << Fault::None << Status::Done << nameRow + 1;
  QTest::newRow("no reader found yet") << Fault::NoReader << Status::NoReader << 1;
  QTest::newRow("device missing") << Fault::Missing << Status::PortNotOpened << nameRow + 2;
  QTest::newRow("device busy") << Fault::Busy << Status::PortNotOpened << nameRow + 2;
  QTest::newRow("silent reader") << Fault::Silent << Status::NoAnswer << nameRow + 2;
  if (probes) QTest::newRow("command not answered") << Fault::CommandSilent << Status::Failed << nameRow + 2;
}

// Runs the row's case; checks what every outcome carries.
ShownOutcome Check(Rig& r, Ctl button) {
  QFETCH(Fault, fault);
  QFETCH(Status, status);
  QFETCH(int, row);
  const ShownOutcome o = Run(r, button, fault);
  [&] {
    QCOMPARE(o.status, status);
    QCOMPARE(o.ok(), status == Status::Done);
    QCOMPARE(o.row, row);
    QCOMPARE(o.port, 3);
    QCOMPARE(o.speed, std::string("19200,e,8,1"));
    if (fault == Fault::NoReader) return;
    QCOMPARE(o.device, std::string("/dev/ttyK3"));
    const auto kind = fault == Fault::Missing ? link::OpenError::Missing
                      : fault == Fault::Busy  ? link::OpenError::Busy
                                              : link::OpenError::None;
    QCOMPARE(o.openError.kind, kind);
  }();
  return o;
}

// The value a case writes or reads: there when the operation got as far as
// building its command (or reading its reply).
bool HasValue(Fault f) { return f != Fault::NoReader; }

}  // namespace

class OutcomesTest : public QObject {
  Q_OBJECT
 private slots:
  void SetId_data() { OneShotRows(25); }
  void SetId() {
    Rig r;
    r.view.setPosition(Ctl::sbID, 7);
    const ShownOutcome o = Check(r, Ctl::btnID);
    QFETCH(Fault, fault);
    if (HasValue(fault)) QCOMPARE(o.value, std::optional<int>(7));
  }

  void SetSpeed_data() { OneShotRows(31); }
  void SetSpeed() {
    Rig r;
    r.view.select(Ctl::cmbBaudRate, 6);
    const ShownOutcome o = Check(r, Ctl::btnBaudRate);
    QFETCH(Fault, fault);
    if (HasValue(fault)) QCOMPARE(o.value, std::optional<int>(6));
  }

  void SetGain_data() { OneShotRows(52); }
  void SetGain() {
    Rig r;
    r.view.setPosition(Ctl::sbGainLevel, 5);
    const ShownOutcome o = Check(r, Ctl::btnGain);
    QFETCH(Fault, fault);
    if (HasValue(fault)) QCOMPARE(o.value, std::optional<int>(5));
  }

  // Address, frequency and channel: one register write each.
  void SetRegister_data() {
    QTest::addColumn<Ctl>("button");
    QTest::addColumn<Ctl>("bar");
    QTest::addColumn<int>("nameRow");
    QTest::newRow("address") << Ctl::btnAddr << Ctl::sbAddr << 55;
    QTest::newRow("frequency") << Ctl::btnFreq << Ctl::sbFreq << 58;
    QTest::newRow("channel") << Ctl::btnChannel << Ctl::sbChannel << 61;
  }
  void SetRegister() {
    QFETCH(Ctl, button);
    QFETCH(Ctl, bar);
    QFETCH(int, nameRow);
    const Fault faults[] = {Fault::None, Fault::NoReader, Fault::Missing, Fault::Silent, Fault::CommandSilent};
    const Status want[] = {Status::Done, Status::NoReader, Status::PortNotOpened, Status::NoAnswer, Status::Failed};
    for (size_t i = 0; i < std::size(faults); ++i) {
      Rig r;
      r.view.setPosition(bar, 77);
      const ShownOutcome o = Run(r, button, faults[i]);
      QCOMPARE(o.status, want[i]);
      QCOMPARE(o.row, faults[i] == Fault::NoReader ? 1 : faults[i] == Fault::None ? nameRow + 1 : nameRow + 2);
      if (HasValue(faults[i])) QCOMPARE(o.value, std::optional<int>(77));
    }
  }

  void SetRssi_data() { OneShotRows(67); }
  void SetRssi() {
    Rig r;
    r.view.setPosition(Ctl::sbRSSI, 120);
    const ShownOutcome o = Check(r, Ctl::btnSetRSSI);
    QFETCH(Fault, fault);
    if (HasValue(fault)) QCOMPARE(o.value, std::optional<int>(120));
  }

  void SetExciterIds_data() { OneShotRows(43); }
  void SetExciterIds() {
    Rig r;
    r.view.setPosition(Ctl::sbExciterID1, 12);
    r.view.setPosition(Ctl::sbExciterID2, 3456);
    const ShownOutcome o = Check(r, Ctl::btnSetExciterID);
    QFETCH(Fault, fault);
    if (!HasValue(fault)) return;
    QCOMPARE(o.exciter1, std::string("0012"));
    QCOMPARE(o.exciter2, std::string("3456"));
  }

  void GetRssi_data() {
    OneShotRows(70);
    QTest::newRow("reply without a level") << Fault::BadReply << Status::ReplyWrong << 72;
  }
  void GetRssi() {
    Rig r;
    const ShownOutcome o = Check(r, Ctl::btnGetRSSI);
    QFETCH(Status, status);
    QCOMPARE(o.value, status == Status::Done ? std::optional<int>(0x7B) : std::nullopt);
  }

  void GetExciterIds_data() {
    OneShotRows(46);
    QTest::newRow("reply too short") << Fault::BadReply << Status::ReplyWrong << 48;
  }
  void GetExciterIds() {
    Rig r;
    const ShownOutcome o = Check(r, Ctl::btnGetExciterID);
    QFETCH(Status, status);
    QCOMPARE(o.exciter1, status == Status::Done ? std::string("0123") : std::string());
    QCOMPARE(o.exciter2, status == Status::Done ? std::string("0456") : std::string());
  }

  // The reset sends its command without a probe: no answer is its failure.
  void Reset_data() { OneShotRows(64, false); }
  void Reset() {
    Rig r;
    Check(r, Ctl::btnReset);
  }

  void FactoryDefault_data() { OneShotRows(37); }
  void FactoryDefault() {
    Rig r;
    Check(r, Ctl::btnFactory);
  }

  // The scan: found (stored or not), found without a version, found nowhere
  // (with each port that did not open, once).
  void Scan_data() {
    Columns();
    QTest::addColumn<bool>("writable");
    QTest::newRow("found and stored") << Fault::None << Status::Done << 22 << true;
    QTest::newRow("found, settings not written") << Fault::None << Status::Done << 22 << false;
    QTest::newRow("no version") << Fault::CommandSilent << Status::NoAnswer << 23 << true;
    QTest::newRow("found nowhere") << Fault::Silent << Status::NoReader << 24 << true;
  }
  void Scan() {
    QFETCH(Fault, fault);
    QFETCH(Status, status);
    QFETCH(int, row);
    QFETCH(bool, writable);
    Rig r({2, 3});
    r.state.ScanCommNo = 2;  // stored, and not where the reader is
    r.port.setBusy("/dev/ttyK2", true);
    r.store.written = writable;
    r.view.lock = true;
    r.state.ScanBaudRate = "19200,e,8,1";
    r.state.ScanBaudRateNo = 5;
    r.answer([fault](const std::string& cmd) { return Reply(fault, cmd); });
    const ShownOutcome o = r.controller.run(Ctl::btnScan);
    QCOMPARE(o.status, status);
    QCOMPARE(o.row, row);
    QCOMPARE(o.speed, std::string("19200,e,8,1"));
    // COM2 was tried twice (stored, then swept); it is named once, first.
    QVERIFY(o.skipped.size() >= 2);
    QCOMPARE(o.skipped[0].first, 2);
    QCOMPARE(o.skipped[0].second.kind, link::OpenError::Busy);
    QCOMPARE(o.skipped[1].first, 1);
    QCOMPARE(o.skipped[1].second.kind, link::OpenError::Missing);
    QCOMPARE(std::count_if(o.skipped.begin(), o.skipped.end(), [](const auto& s) { return s.first == 2; }), 1);
    if (status == Status::NoReader) return;
    QCOMPARE(o.port, 3);
    QCOMPARE(o.device, std::string("/dev/ttyK3"));
    QCOMPARE(o.id, std::string("07"));
    QCOMPARE(o.serial, std::string("KT000123"));
    QCOMPARE(o.saved, writable);
    QCOMPARE(o.version, status == Status::Done ? std::string("01.85-01") : std::string());
  }

  // The reader information: the scan at the port in use only.
  void ReaderInfo_data() {
    Columns();
    QTest::newRow("done") << Fault::None << Status::Done << 22;
    QTest::newRow("device missing") << Fault::Missing << Status::PortNotOpened << 24;
    QTest::newRow("device busy") << Fault::Busy << Status::PortNotOpened << 24;
    QTest::newRow("silent reader") << Fault::Silent << Status::NoAnswer << 24;
    QTest::newRow("no version") << Fault::CommandSilent << Status::NoAnswer << 23;
  }
  void ReaderInfo() {
    QFETCH(Fault, fault);
    QFETCH(Status, status);
    QFETCH(int, row);
    Rig r;
    r.found();
    r.state.ReaderFound = false;
    if (fault == Fault::Missing) r.port.removeDevice("/dev/ttyK3");
    if (fault == Fault::Busy) r.port.setBusy("/dev/ttyK3", true);
    r.answer([fault](const std::string& cmd) { return Reply(fault, cmd); });
    const ShownOutcome o = reader::ReaderInfoClick(r.context);
    QCOMPARE(o.status, status);
    QCOMPARE(o.row, row);
    QCOMPARE(o.port, 3);
    QCOMPARE(o.device, std::string("/dev/ttyK3"));
    QCOMPARE(o.saved, false);
    if (status == Status::Done) QCOMPARE(o.serial, std::string("KT000123"));
    if (status == Status::PortNotOpened)
      QCOMPARE(o.openError.kind, fault == Fault::Missing ? link::OpenError::Missing : link::OpenError::Busy);
  }

  // A one-shot operation while tag reading holds the port: refused as in use.
  void OperationWhileReadingIsPortInUse() {
    Rig r;
    r.found();
    r.state.TagReading = true;
    r.answer([](const std::string& cmd) { return Reply(Fault::None, cmd); });
    const ShownOutcome o = r.controller.run(Ctl::btnGain);
    QCOMPARE(o.status, Status::PortNotOpened);
    QCOMPARE(o.openError.kind, link::OpenError::InUse);
    QVERIFY(r.commands().empty());
  }

  // The port vanishes under a one-shot operation: the outcome says so.
  void PortLostDuringAnOperation() {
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
    const ShownOutcome o = r.controller.run(Ctl::btnGain);
    QCOMPARE(o.status, Status::Failed);
    QVERIFY(o.portLost);
  }
};

QTEST_GUILESS_MAIN(OutcomesTest)
#include "outcomes_test.moc"
