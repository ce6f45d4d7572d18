// The framed exchange in virtual time over an in-memory port.
#include <QtTest>

#include "link/link.h"
#include "support/memory_port.h"

using namespace kestrin::link;
using Chunk = MemoryPort::Chunk;

namespace {

struct CountingHook : EventHook {
  int calls = 0;
  std::function<void()> action;
  void serviceEvents() override {
    ++calls;
    if (action) action();
  }
};

// One port (COM3) and a link over it, all in virtual time.
struct Rig {
  VirtualClock clock;
  MemoryPort port{clock};
  FixedPortMap map{{{3, "/dev/ttyK3"}}};
  CountingHook hook;
  Link link{port, map, clock, hook};

  explicit Rig(uint32_t start = 1000) : clock(start) { port.addDevice("/dev/ttyK3"); }
  // Answers every frame with the given pieces.
  void answer(std::vector<Chunk> chunks) {
    port.setResponder([chunks](const std::string&, const std::string&,
                               const CommandScanner::Command&) { return chunks; });
  }
  bool open() { return link.OpenPort(3, "19200,e,8,1").ok(); }
  QByteArray written() const {
    QByteArray all;
    for (const auto& e : port.events)
      if (e.kind == MemoryPort::Event::Write) all += QByteArray::fromStdString(e.data);
    return all;
  }
};

QByteArray Text(const Link& l) { return QByteArray::fromStdString(l.ReplyText); }

}  // namespace

class ExchangeTest : public QObject {
  Q_OBJECT
 private slots:
  void TransmitFrames_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("A00B") << QByteArray("A00B") << QByteArray::fromHex("09413030423041 0D");
    QTest::newRow("A00V") << QByteArray("A00V") << QByteArray::fromHex("09413030563145 0D");
    QTest::newRow("A00F") << QByteArray("A00F") << QByteArray::fromHex("09413030463045 0D");
    QTest::newRow("A00HR") << QByteArray("A00HR") << QByteArray::fromHex("0941303048523532 0D");
    QTest::newRow("A00X5A") << QByteArray("A00X5A") << QByteArray::fromHex("094130305835413634 0D");
    QTest::newRow("address 49") << QByteArray("A00W060131") << QByteArray("\tA00W0601311A\r");
  }
  void TransmitFrames() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, frame);
    Rig r;
    QVERIFY(r.open());
    r.link.Transact(command.toStdString());
    QCOMPARE(r.written(), frame);
    QCOMPARE(r.port.count(MemoryPort::Event::Purge), 1);
  }

  // The pauses: 1 ms after each single byte, 5 ms after the block.
  void PausesAfterEachWrite() {
    Rig r;
    r.answer({{0, "\n0A\r"}});
    QVERIFY(r.open());
    r.clock.sleeps.clear();
    QVERIFY(r.link.Transact("A00B"));
    std::vector<int> ms;
    for (const auto& s : r.clock.sleeps) ms.push_back(s.ms);
    QCOMPARE(ms, (std::vector<int>{1, 5, 1, 1, 1}));
    // Each write comes before its pause: TAB, block, hi, lo, CR.
    std::vector<uint32_t> at;
    for (const auto& e : r.port.events)
      if (e.kind == MemoryPort::Event::Write) at.push_back(e.at - 1000);
    QCOMPARE(at, (std::vector<uint32_t>{0, 1, 6, 7, 8}));
  }

  void ShortestReplyVerifies() {
    Rig r;
    r.answer({{2, "\n0A\r"}});
    QVERIFY(r.open());
    QVERIFY(r.link.Transact("A00B"));
    QCOMPARE(r.link.ReplyLength, 4);
    QCOMPARE(Text(r.link), QByteArray("\n0A\r"));
  }

  // What Transact gives back for each kind of reply.
  void Replies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("textReplaced");
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("ChecksumMatches") << QByteArray("\n0A\r") << true << 4 << true << false;
    QTest::newRow("LowerCaseChecksum") << QByteArray("\n0a\r") << false << 4 << true << false;
    QTest::newRow("ChecksumMismatch") << QByteArray("\n0B\r") << false << 4 << true << false;
    QTest::newRow("FrameUnderFourBytes") << QByteArray("\n\r") << false << 2 << true << false;
    QTest::newRow("StrayByteBeforeLf") << QByteArray("x\n0A\r") << false << 5 << false << true;
    QTest::newRow("NoCr") << QByteArray("\n0A") << false << 3 << false << true;
    QTest::newRow("Silence") << QByteArray() << false << 0 << false << true;
  }
  void Replies() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, result);
    QFETCH(int, length);
    QFETCH(bool, textReplaced);
    QFETCH(bool, timedOut);
    Rig r;
    r.link.ReplyText = "previous";
    r.answer({{3, reply.toStdString()}});
    QVERIFY(r.open());
    const uint32_t sent = r.clock.nowMs() + 8;  // after the frame's pauses but the last
    QCOMPARE(r.link.Transact("A00B"), result);
    QCOMPARE(r.link.ReplyLength, length);
    QCOMPARE(Text(r.link), textReplaced ? reply : QByteArray("previous"));
    const uint32_t took = r.clock.nowMs() - sent;
    if (timedOut) {
      // Ends at the first check after 120 ms, within one pause more.
      QVERIFY2(took > 120 && took <= 122, QByteArray::number(took));
    } else {
      QVERIFY2(took <= 10, QByteArray::number(took));
    }
  }

  // A reply still arriving at the 120 ms mark is read to its CR while a byte
  // is waiting at every read.
  void ReadsOnPastTimeoutWhileBytesKeepComing() {
    Rig r;
    std::string payload(200, 'P');
    r.answer({{100, kestrin::link::ReplyFrame(payload)}});
    r.port.setReadCostMs(1);  // each read takes a millisecond
    QVERIFY(r.open());
    const uint32_t t0 = r.clock.nowMs();
    QVERIFY(r.link.Transact("A00B"));
    QVERIFY(r.clock.nowMs() - t0 > 300);
    QCOMPARE(r.link.ReplyLength, 204);
  }

  // The 120 ms cover the whole reply, not the gap between bytes.
  void TimeoutCountsFromTheSend() {
    Rig r;
    r.answer({{60, "\n0"}, {70, "A\r"}});
    QVERIFY(r.open());
    QVERIFY(!r.link.Transact("A00B"));
    QCOMPARE(r.link.ReplyLength, 2);
  }

  void PreviousReplySurvivesTimeout() {
    Rig r;
    QVERIFY(r.open());
    r.answer({{1, "\n0A\r"}});
    QVERIFY(r.link.Transact("A00B"));
    r.answer({{1, "\n12"}});
    QVERIFY(!r.link.Transact("A00B"));
    QCOMPARE(Text(r.link), QByteArray("\n0A\r"));
    QCOMPARE(r.link.ReplyLength, 3);
  }

  void BytesAfterCrAreThrownAwayByTheNextPurge() {
    Rig r;
    QVERIFY(r.open());
    r.answer({{1, "\n0A\rjunk"}});
    QVERIFY(r.link.Transact("A00B"));
    r.answer({{1, "\n0A\r"}});
    QVERIFY(r.link.Transact("A00B"));
    QCOMPARE(Text(r.link), QByteArray("\n0A\r"));
  }

  // A zero byte ends ReplyText early; the checksum still counts every byte.
  void ZeroByteEndsReplyText() {
    Rig r;
    std::string reply = kestrin::link::ReplyFrame(std::string("ab\0cd", 5));
    r.answer({{1, reply}});
    QVERIFY(r.open());
    QVERIFY(r.link.Transact("A00B"));
    QCOMPARE(Text(r.link), QByteArray("\nab"));
    QCOMPARE(r.link.ReplyLength, 9);
  }

  // More than 1024 bytes without a frame: the index wraps and the exchange
  // still ends by its time-out, inside the buffer.
  void FloodWithoutCrWraps() {
    Rig r;
    r.answer({{1, "\n" + std::string(1500, 'Z')}});
    QVERIFY(r.open());
    QVERIFY(!r.link.Transact("A00B"));
    QCOMPARE(r.link.ReplyLength, 1501 - 1024);
  }

  void TimeoutAcrossCounterWrap() {
    Rig r(0xFFFFFFF0u);
    QVERIFY(r.open());
    const uint32_t t0 = r.clock.nowMs();
    QVERIFY(!r.link.Transact("A00B"));
    const uint32_t took = r.clock.nowMs() - t0;
    QVERIFY2(took >= 129 && took <= 131, QByteArray::number(took));
  }

  // Waiting services the window at every read that finds nothing, and does
  // not spin: a silent reader costs a handful of waits, not 120 polls.
  void WaitingServicesEventsWithoutSpinning() {
    Rig r;
    QVERIFY(r.open());
    QVERIFY(!r.link.Transact("A00B"));
    QVERIFY(r.hook.calls >= 1);
    QVERIFY2(r.hook.calls <= 3, QByteArray::number(r.hook.calls));
  }

  void CommandWithFramingByteIsNotSent_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("CR") << QByteArray("A00P00\r01234");
    QTest::newRow("LF") << QByteArray("A00P\n0001234");
    QTest::newRow("TAB") << QByteArray("A00C\tKT00001");
  }
  void CommandWithFramingByteIsNotSent() {
    QFETCH(QByteArray, command);
    Rig r;
    QVERIFY(r.open());
    QVERIFY(!r.link.Transact(command.toStdString()));
    QCOMPARE(r.written(), QByteArray());
  }

  void OpenWhileOpenIsRefusedAndKeepsThePort() {
    Rig r;
    r.port.addDevice("/dev/ttyK4");
    r.map.set(4, "/dev/ttyK4");
    QVERIFY(r.open());
    const intptr_t h = r.link.PortHandle;
    QVERIFY(!r.link.OpenPort(4, "9600,n,8,1"));
    QVERIFY(r.link.portOpen());
    QCOMPARE(r.link.PortHandle, h);
    QCOMPARE(r.port.device(), std::string("/dev/ttyK3"));
    r.link.ClosePort();
    QVERIFY(!r.link.portOpen());
  }

  void OpenFailures_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("kind");
    QTest::newRow("port 0") << 0 << int(OpenError::NotMapped);
    QTest::newRow("unmapped") << 17 << int(OpenError::NotMapped);
    QTest::newRow("missing device") << 5 << int(OpenError::Missing);
    QTest::newRow("busy") << 6 << int(OpenError::Busy);
    // Even where a port would take it: the system would see a shorter path.
    QTest::newRow("NUL byte in the device path") << 7 << int(OpenError::NulInPath);
  }
  void OpenFailures() {
    QFETCH(int, number);
    QFETCH(int, kind);
    Rig r;
    r.map.set(5, "/dev/gone");
    r.map.set(6, "/dev/held");
    r.port.addDevice("/dev/held");
    r.port.setBusy("/dev/held", true);
    const std::string nul("/dev/ttyK3\0junk", 15);
    r.map.set(7, nul);
    r.port.addDevice(nul);
    const kestrin::Result<void> opened = r.link.OpenPort(number, "19200,e,8,1");
    QVERIFY(!opened);
    QCOMPARE(r.link.PortHandle, intptr_t(-1));
    QCOMPARE(int(OpenErrorOf(opened.error()).kind), kind);
    QVERIFY(!r.link.portOpen());
  }

  void TransactOnClosedPortFails() {
    Rig r;
    r.link.ReplyText = "kept";
    QVERIFY(!r.link.Transact("A00B"));
    QCOMPARE(r.link.ReplyLength, 0);
    QCOMPARE(Text(r.link), QByteArray("kept"));
  }

  // The device goes away in the middle of a reply: the exchange fails at
  // once, not after its time-out, and says so.
  void VanishedDeviceFailsPromptly() {
    Rig r;
    r.answer({{5, "\n0"}, {1, "", true}});
    QVERIFY(r.open());
    const uint32_t t0 = r.clock.nowMs();
    QVERIFY(!r.link.Transact("A00B"));
    QVERIFY(r.clock.nowMs() - t0 < 30);
    QVERIFY(r.link.portLost());
    QVERIFY(!r.link.portOpen());
    r.link.ClosePort();  // harmless on a port that is already closed
    QCOMPARE(r.port.count(MemoryPort::Event::Close), 1);
  }
};

QTEST_GUILESS_MAIN(ExchangeTest)
#include "exchange_test.moc"
