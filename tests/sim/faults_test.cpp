// The faults: how each turns one reply into timed pieces, which commands it
// touches, and the fault syntax.
#include <QtTest>

#include "link/frame.h"
#include "sim/faults.h"
#include "sim/reader_model.h"

using kestrin::sim::Fault;
using kestrin::sim::FaultSet;
using kestrin::sim::ParseFault;
using kestrin::sim::Piece;
using kestrin::sim::Plan;

namespace kestrin::sim {
// Shown by QCOMPARE when two plans differ.
char* toString(const Plan& plan) {
  // Writes each piece as its delay and then either "vanish" or its bytes in spaced hex, for
  // example "[+25ms 30 57 31] ".
  QByteArray s;
  for (const Piece& p : plan) {
    s += "[+" + QByteArray::number(p.delayMs) + "ms ";
    s += p.vanish ? QByteArray("vanish") : QByteArray::fromStdString(p.bytes).toHex(' ');
    s += "] ";
  }
  // QTest frees the string it gets from toString with delete[], so it has to come from qstrdup.
  return qstrdup(s.isEmpty() ? "(nothing)" : s.constData());
}
}  // namespace kestrin::sim

namespace {

// The register-write ack serves as the one reply every Transform row starts from; other rows
// derive their expected bytes from it.
const std::string kAck = kestrin::link::AckReply('W');  // "\nA00W1C\r"

// Builds a set from space-separated specs, adding them in order; a spec that fails to parse aborts
// the test run, so the data rows must hold only valid specs.
FaultSet Faults(const QString& specs) {
  FaultSet set;
  for (const QString& spec : specs.split(' ', Qt::SkipEmptyParts)) {
    const auto f = ParseFault(spec.toStdString());
    if (!f) qFatal("%s", f.error().message.c_str());
    set.add(*f);
  }
  return set;
}

// Builds a piece that arrives delay milliseconds after the one before it.
Piece At(uint32_t delay, std::string bytes) { return Piece{delay, std::move(bytes), false}; }
Piece Vanish(uint32_t delay) { return Piece{delay, {}, true}; }

}  // namespace

// Needed so that Plan can be used as a QTest data column.
Q_DECLARE_METATYPE(Plan)

class FaultsTest : public QObject {
  Q_OBJECT
 private slots:
  // One reply (the 8-byte ack "\nA00W1C\r") through the faults.
  void Transform_data() {
    QTest::addColumn<QString>("faults");
    QTest::addColumn<Plan>("plan");
    QTest::newRow("none") << "" << Plan{At(0, kAck)};
    QTest::newRow("silent") << "silent" << Plan{};
    // 0x1C XOR 0xFF is 0xE3, so the checksum digits become "E3".
    QTest::newRow("badsum: true sum XOR FF") << "badsum" << Plan{At(0, "\nA00WE3\r")};
    QTest::newRow("lower") << "lower" << Plan{At(0, "\nA00W1c\r")};
    QTest::newRow("stray") << "stray" << Plan{At(0, "#\nA00W1C\r")};
    // short and long are proper frames, built with ReplyFrame, around a body one byte shorter or
    // one byte longer.
    QTest::newRow("short") << "short" << Plan{At(0, kestrin::link::ReplyFrame("A00"))};
    QTest::newRow("long") << "long" << Plan{At(0, kestrin::link::ReplyFrame("A00W0"))};
    // flood:12 is 12 bytes in all: an LF followed by 11 Z, and no CR.
    QTest::newRow("flood") << "flood:12" << Plan{At(0, "\nZZZZZZZZZZZ")};
    // The first argument is bytes per piece, so the 8 ack bytes split 3, 3, 2; each piece after
    // the first waits 25 ms.
    QTest::newRow("split") << "split:3:25" << Plan{At(0, "\nA0"), At(25, "0W1"), At(25, "C\r")};
    QTest::newRow("late") << "late:200" << Plan{At(200, kAck)};
    // late delays only the first piece, and the result does not depend on the order the specs were
    // given in.
    QTest::newRow("late and split, any order")
        << "split:4:10 late:150" << Plan{At(150, "\nA00"), At(10, "W1C\r")};
    // The stray byte is added before splitting, so the first 5-byte piece begins with it and the 9
    // bytes split 5, 4.
    QTest::newRow("stray then split") << "split:5:1 stray" << Plan{At(0, "#\nA00"), At(1, "W1C\r")};
    // The reply goes out whole, and the device vanishes 50 ms after it.
    QTest::newRow("unplug after the reply") << "unplug:1:50" << Plan{At(0, kAck), Vanish(50)};
    // With silent present, no other fault produces anything.
    QTest::newRow("silent wins") << "silent badsum late:9" << Plan{};
    // Faults limited to other commands leave the reply untouched.
    QTest::newRow("other command") << "late:200@A00V badsum@A00B" << Plan{At(0, kAck)};
    // A fault's @ prefix matches the start of the command, and here it matches the whole of
    // "A00W".
    QTest::newRow("prefix match") << "late:200@A00W" << Plan{At(200, kAck)};
  }
  void Transform() {
    QFETCH(QString, faults);
    QFETCH(Plan, plan);
    FaultSet set = Faults(faults);
    // "A00W0601FF" is the register write whose ack kAck is.
    QCOMPARE(set.plan("A00W0601FF", kAck), plan);
  }

  void SpoiledRepliesAsDocumented() {
    // Each fault here gives a single piece, so the first piece's bytes are the whole spoiled
    // reply.
    auto bytes = [](const Plan& p) { return p.at(0).bytes; };
    auto verifies = [](const std::string& f) {
      return kestrin::link::VerifyFrame(reinterpret_cast<const uint8_t*>(f.data()), int(f.size()));
    };
    const std::string info = kestrin::sim::ReaderModel().handle("A00B").value();  // 16 bytes
    QVERIFY(!verifies(bytes(Faults("badsum").plan("A00B", info))));
    // short and long stay valid frames, one byte off the length the tool wants.
    QCOMPARE(int(bytes(Faults("short").plan("A00B", info)).size()), 15);
    QVERIFY(verifies(bytes(Faults("short").plan("A00B", info))));
    QCOMPARE(int(bytes(Faults("long").plan("A00B", info)).size()), 17);
    QVERIFY(verifies(bytes(Faults("long").plan("A00B", info))));
    // flood: more than the tool's buffer, without a CR.
    const std::string flood = bytes(Faults("flood").plan("A00B", info));
    // Default flood is 1100 bytes.
    QCOMPARE(int(flood.size()), 1100);
    QCOMPARE(flood.front(), '\n');
    QVERIFY(flood.find('\r') == std::string::npos);
    // lower: a checksum of two digits has no letter and stays valid.
    const std::string digits = kestrin::link::ReplyFrame("RSSI00");
    // The last three bytes of the frame are the two checksum digits and the CR, so substr(size-3,
    // 2) picks out the checksum.
    QCOMPARE(digits.substr(digits.size() - 3, 2), std::string("11"));
    // Since the checksum "11" has no letter, lower leaves the frame byte for byte as it was.
    QCOMPARE(bytes(Faults("lower").plan("A00O", digits)), digits);
  }

  void NoReplyIsNotMadeUp() {
    // With no reply to work on, none of these faults produces bytes, and none is reported in
    // applied.
    FaultSet set = Faults("late:200 split badsum stray flood");
    std::vector<std::string> applied;
    QCOMPARE(set.plan("A00Z", std::nullopt, &applied), Plan{});
    QVERIFY(applied.empty());
  }

  void UnplugCountsMatchingFrames() {
    // Only A00F frames count toward unplug:2, so the A00B frames in between neither trigger it nor
    // use it up.
    FaultSet set = Faults("unplug:2:30@A00F");
    QCOMPARE(set.plan("A00B", "b"), Plan{At(0, "b")});
    QCOMPARE(set.plan("A00F", "1"), Plan{At(0, "1")});
    QCOMPARE(set.plan("A00B", "b"), Plan{At(0, "b")});
    QVERIFY(!set.gone());
    std::vector<std::string> applied;
    // The second A00F is still answered, and the device vanishes 30 ms after; applied names the
    // fault.
    QCOMPARE(set.plan("A00F", "2", &applied), (Plan{At(0, "2"), Vanish(30)}));
    QCOMPARE(applied, std::vector<std::string>{"unplug"});
    QVERIFY(set.gone());
    // A frame before the device has gone makes it go at once, unanswered.
    QCOMPARE(set.plan("A00B", "b"), Plan{Vanish(0)});
    // Also a frame the reader would not answer counts.
    FaultSet silentOne = Faults("unplug:1:0");
    QCOMPARE(silentOne.plan("A00Z", std::nullopt), Plan{Vanish(0)});
  }

  void Syntax_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("arg1");
    QTest::addColumn<int>("arg2");
    QTest::addColumn<QString>("prefix");
    // Defaults: split uses 4-byte pieces 30 ms apart, late waits 200 ms, flood sends 1100 bytes,
    // and unplug goes after 1 frame plus 100 ms.
    QTest::newRow("defaults: split") << "split" << true << int(Fault::Split) << 4 << 30 << "";
    QTest::newRow("defaults: late") << "late" << true << int(Fault::Late) << 200 << 0 << "";
    QTest::newRow("defaults: flood") << "flood" << true << int(Fault::Flood) << 1100 << 0 << "";
    QTest::newRow("defaults: unplug") << "unplug" << true << int(Fault::Unplug) << 1 << 100 << "";
    QTest::newRow("args and prefix") << "split:2:45@A00V" << true << int(Fault::Split) << 2 << 45 << "A00V";
    // When only the first argument is given, the second keeps its default of 100.
    QTest::newRow("one arg") << "unplug:3" << true << int(Fault::Unplug) << 3 << 100 << "";
    QTest::newRow("plain with prefix") << "lower@A00" << true << int(Fault::Lower) << 0 << 0 << "A00";
    QTest::newRow("unknown") << "garble" << false << 0 << 0 << 0 << "";
    // Faults that take no arguments refuse any argument.
    QTest::newRow("arg on plain") << "badsum:1" << false << 0 << 0 << 0 << "";
    QTest::newRow("too many") << "late:1:2" << false << 0 << 0 << 0 << "";
    QTest::newRow("not a number") << "late:soon" << false << 0 << 0 << 0 << "";
    QTest::newRow("negative") << "late:-5" << false << 0 << 0 << 0 << "";
    QTest::newRow("empty arg") << "split::5" << false << 0 << 0 << 0 << "";
    // A piece size of 0 is refused.
    QTest::newRow("zero pieces") << "split:0" << false << 0 << 0 << 0 << "";
    // An @ with nothing after it is refused.
    QTest::newRow("empty prefix") << "silent@" << false << 0 << 0 << 0 << "";
  }
  void Syntax() {
    QFETCH(QString, spec);
    QFETCH(bool, ok);
    const auto f = ParseFault(spec.toStdString());
    // The message is read before the result is checked; every failed spec must carry one.
    const std::string error = f.error().message;
    QCOMPARE(bool(f), ok);
    if (!ok) {
      QVERIFY(!error.empty());
      return;
    }
    QTEST(int(f->kind), "kind");
    QTEST(f->arg1, "arg1");
    QTEST(f->arg2, "arg2");
    QTEST(QString::fromStdString(f->prefix), "prefix");
  }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "faults_test.moc"
