// The simulated reader behind the in-memory port: the real link talks to the
// real model in virtual time, with speed matching and faults.
#include <QtTest>

#include "link/link.h"
#include "support/memory_port.h"
#include "support/memory_reader.h"

using namespace kestrin::link;
using kestrin::sim::FaultSet;
using kestrin::sim::MemoryReader;
using kestrin::sim::MemoryReaderOptions;
using kestrin::sim::ParseFault;
using kestrin::sim::ReaderModel;

namespace {

// COM1 and COM3; the reader (19200, index 5) sits on COM3 unless told otherwise.
struct Rig {
  // The link holds references to the port, map, clock and hook, so those members are declared
  // above it and are built first.
  VirtualClock clock{5000};
  MemoryPort port{clock};
  // Port numbers 1 and 3 map to the two device paths, and both devices exist on the in-memory
  // port.
  FixedPortMap map{{{1, "/dev/ttyK1"}, {3, "/dev/ttyK3"}}};
  NoEvents hook;
  Link link{port, map, clock, hook};
  ReaderModel model;
  FaultSet faults;

  // The fault spec is dereferenced without a check, so callers must pass a valid one or none.
  explicit Rig(MemoryReaderOptions options = {"/dev/ttyK3", false}, const char* fault = nullptr) {
    port.addDevice("/dev/ttyK1");
    port.addDevice("/dev/ttyK3");
    if (fault) faults.add(*ParseFault(fault));
    port.setResponder(MemoryReader(model, faults, options));
  }
  // Returns false when the port does not open or when the single transaction gets no accepted
  // reply; the port is closed again in both cases where it opened.
  bool ask(int n, const std::string& spec, const char* command) {
    if (!link.OpenPort(n, spec)) return false;
    const bool ok = link.Transact(command);
    link.ClosePort();
    return ok;
  }
};

}  // namespace

class MemoryReaderTest : public QObject {
  Q_OBJECT
 private slots:
  void AnswersOnItsDeviceAtItsSpeed_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("matchParity");
    QTest::addColumn<bool>("answered");
    QTest::newRow("its port and speed") << 3 << "19200,e,8,1" << false << true;
    // Port 1's device exists but has no reader behind it, so the command gets no reply.
    QTest::newRow("another port") << 1 << "19200,e,8,1" << false << false;
    QTest::newRow("another baud") << 3 << "9600,e,8,1" << false << false;
    // The parity in the spec only counts when matchParity is set.
    QTest::newRow("parity not compared") << 3 << "19200,n,8,1" << false << true;
    QTest::newRow("parity compared") << 3 << "19200,n,8,1" << true << false;
    // Parameter text without a baud rate never matches the reader's speed.
    QTest::newRow("no baud in the parameter text") << 3 << "fast" << false << false;
  }
  void AnswersOnItsDeviceAtItsSpeed() {
    QFETCH(int, port);
    QFETCH(QString, spec);
    QFETCH(bool, matchParity);
    QFETCH(bool, answered);
    Rig rig({"/dev/ttyK3", matchParity});
    QCOMPARE(rig.ask(port, spec.toStdString(), "A00B"), answered);
    if (answered) {
      QCOMPARE(rig.link.ReplyLength, 16);
      // KT000001 is the model's default serial, at field position 6, width 8.
      QCOMPARE(Field(rig.link.ReplyText, 6, 8), std::string("KT000001"));
    }
  }

  void SpeedChangeAckedAtOldSpeed() {
    Rig rig;
    QVERIFY(rig.link.OpenPort(3, "19200,e,8,1"));
    // A00E7 switches to speed index 7; the ack still comes at 19200, and from then on only 38400
    // gets answers.
    QVERIFY(rig.link.Transact("A00E7"));  // the ack still at 19200
    QCOMPARE(rig.link.ReplyText, kestrin::link::AckReply('E'));
    QVERIFY(!rig.link.Transact("A00B"));  // the reader now listens at 38400
    rig.link.ClosePort();
    QVERIFY(rig.ask(3, "38400,e,8,1", "A00B"));
  }

  void BadChecksumUnanswered() {
    Rig rig;
    QVERIFY(rig.link.OpenPort(3, "19200,e,8,1"));
    // The checksum in this frame is wrong, so the reader stays silent.
    const std::string bad = "\tA00B0B\r";
    // Writes straight to the port, bypassing Link, and then advances virtual time 500 ms so that
    // any reply would have arrived.
    rig.port.write(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    rig.clock.advance(500);
    QCOMPARE(rig.port.readByte(), -1);
  }

  // Faults play in virtual time against the link's 120 ms.
  void FaultsInVirtualTime_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("length");
    QTest::newRow("none") << "" << true << 16;
    // The 16-byte reply in 4-byte pieces 30 ms apart arrives inside the link's time.
    QTest::newRow("split within time") << "split:4:30" << true << 16;
    QTest::newRow("late") << "late:200" << false << 0;
    // Only the checksum's letter changes case, so all 16 bytes arrive and the frame is still
    // refused.
    QTest::newRow("lower") << "lower@A00B" << false << 16;  // checksum "7A"
    QTest::newRow("stray") << "stray" << false << 17;
    QTest::newRow("short") << "short" << true << 15;
    // The expected ReplyLength is what is left of the 1100 flood bytes after 1024.
    QTest::newRow("flood") << "flood" << false << 1100 - 1024;
  }
  void FaultsInVirtualTime() {
    QFETCH(QString, fault);
    QFETCH(bool, accepted);
    QFETCH(int, length);
    const std::string f = fault.toStdString();
    Rig rig({"/dev/ttyK3", false}, f.empty() ? nullptr : f.c_str());
    QVERIFY(rig.link.OpenPort(3, "19200,e,8,1"));
    QCOMPARE(rig.link.Transact("A00B"), accepted);
    QCOMPARE(rig.link.ReplyLength, length);
  }

  void UnplugTakesTheDeviceAway() {
    Rig rig({"/dev/ttyK3", false}, "unplug:1:100");
    QVERIFY(rig.link.OpenPort(3, "19200,e,8,1"));
    // The first transaction is answered, and the device is removed 100 ms later.
    QVERIFY(rig.link.Transact("A00B"));
    const uint32_t before = rig.clock.nowMs();
    QVERIFY(!rig.link.Transact("A00V"));
    QVERIFY(rig.link.portLost());
    QVERIFY(!rig.link.portOpen());
    // The loss is seen in under 120 ms of virtual time, and the device stays gone, so reopening
    // fails.
    QVERIFY(rig.clock.nowMs() - before < 120);
    QVERIFY(!rig.link.OpenPort(3, "19200,e,8,1"));
  }
};

QTEST_GUILESS_MAIN(MemoryReaderTest)
#include "memory_reader_test.moc"
