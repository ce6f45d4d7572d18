// Tag reading, register writes, RSSI level and exciter IDs, in virtual time.
#include <QtTest>

#include "radio/reading_words.h"
#include "radio/window_handlers.h"
#include "support/rig.h"

using namespace kestrin;
using namespace kestrin::testing;
using Strings = std::vector<std::string>;

namespace {

// Builds the body of a tag-poll reply: "T0000" plus an 8-character ID, 13 characters in all. The
// length test below calls 12- and 14-character bodies 16 and 18 bytes, so the framing adds four.
std::string TagPayload(const std::string& id) { return "T0000" + id; }  // a 17-byte frame

// Replies for the register tests. The probe "A00B" gets the reader information so that the
// operation goes on, and every other command gets the bare acknowledgment "A00".
std::string Acks(const std::string& cmd) {
  if (cmd == "A00B") return InfoPayload();
  return "A00";
}

// The journal entries of the nine locked controls.
Strings LockEntries(const FakeView& v) {
  // Keeps only the plain enable/disable entries, in journal order, so that the comparison sees the
  // locks of the controls and nothing else.
  Strings out;
  for (const std::string& e : v.journal) {
    // rfind(prefix, 0) == 0 is a starts-with test. The window's own entries are dropped first
    // because they also begin with "disable " or "enable ".
    if (e.rfind("disable frmModule", 0) == 0 || e.rfind("enable frmModule", 0) == 0) continue;
    if (e.rfind("disable ", 0) == 0 || e.rfind("enable ", 0) == 0) out.push_back(e);
  }
  return out;
}

// The reading's events, one line each, consecutive tag reads as one.
struct EventLog : TagListener {
  // One string per event, in arrival order. ReadingReportsItsEvents compares the whole list
  // against its expected QStringList.
  QStringList events;
  void tagRead(const std::string&) override {
    // A run of reads folds into one "tags" line, so the log does not depend on how many polls fit
    // before a port event or the stop click. A read after a port event starts a new "tags" line.
    if (events.empty() || events.back() != "tags") events << "tags";
  }
  // The note passed in already names the port, so port 3 yields "lost COM3: COM3: the port was
  // lost; ...", as the expected rows spell out.
  void portLost(int port, const std::string& why) override {
    events << QString("lost COM%1: %2").arg(port).arg(QString::fromStdString(why));
  }
  void portBack(int port) override { events << QString("back COM%1").arg(port); }
  // The flag tells a reading that ended while its port was gone apart from one that ended
  // normally.
  void readingEnded(bool lost) override { events << (lost ? "ended, port lost" : "ended"); }
};

}  // namespace

// Each slot with a _data suffix fills the table that its same-named slot reads with QFETCH, once
// per row. Every case builds its own Rig, so no state carries from one case to the next.
class RadioOpsTest : public QObject {
  Q_OBJECT
 private slots:
  // The caption shows the hex ID as a signed 32-bit decimal, ten characters wide with the sign
  // inside the padding. For example, 0x0012D687 is 1234567, 0xFFFFFFFF is -1, and 0x80000000 needs
  // eleven characters.
  void TagCaptions_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("caption");
    QTest::newRow("0012D687") << QByteArray("0012D687") << QByteArray("TAG ID : 0001234567  0012D687(H)");
    QTest::newRow("FFFFFFFF") << QByteArray("FFFFFFFF") << QByteArray("TAG ID : -000000001  FFFFFFFF(H)");
    QTest::newRow("7FFFFFFF") << QByteArray("7FFFFFFF") << QByteArray("TAG ID : 2147483647  7FFFFFFF(H)");
    QTest::newRow("80000000") << QByteArray("80000000") << QByteArray("TAG ID : -2147483648  80000000(H)");
  }
  void TagCaptions() {
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, caption);
    QCOMPARE(QByteArray::fromStdString(radio::TagCaption("TAG ID", id.toStdString())), caption);
  }

  // No found() call is made here, so the click only shows a message and a low tone. The test
  // expects no port open and the reading flag left off.
  void ReadingWithoutReaderOnlyComplains() {
    Rig r;
    r.click(Ctl::btnReadCard);
    QCOMPARE(r.view.journal, (Strings{"msg Start Scan Reader!", "tone 300/300"}));
    QVERIFY(!r.state.TagReading);
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), 0);
  }

  // Polls are 80 serviced 1 ms passes apart, plus the exchange; the stop
  // click in the middle of the passes lets at most one more tag through.
  void ReadingPacesPollsAndStops() {
    Rig r;
    r.found();
    // Only the poll command "A00F" is answered with a tag; everything else gets "-".
    r.answer([](const std::string& cmd) { return cmd == "A00F" ? TagPayload("0012D687") : std::string("-"); });
    int polls = 0;
    // The handler counts the commands sent so far. The stop click fires once: at three polls, and
    // only while reading is still on, since the click clears the flag.
    r.view.onService = [&] {
      polls = int(r.commands().size());
      if (polls == 3 && r.state.TagReading) r.click(Ctl::btnReadCard);  // the stop click
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(!r.state.TagReading);
    QVERIFY(!r.controller.tagReader().running());
    // The spacing is 80 ms of wait before the first poll, then 80 ms plus a 10 ms exchange per
    // poll. So the frames go out at 80, 170, 260 and at most 350.
    const auto t = r.frameTimes();
    // At most four frames: the three polls before the stop click, plus the one it may still let
    // through.
    QVERIFY(t.size() <= 4);
    QCOMPARE(t[0], 80u);
    for (size_t i = 1; i < t.size(); ++i) QCOMPARE(t[i] - t[i - 1], 80u + 10u);
    const Strings tags = r.view.journalOf({"tag TAG ID :"});
    // Three or four tags, one per answered poll.
    QVERIFY(tags.size() >= 3 && tags.size() <= 4);
    QCOMPARE(tags.front(), std::string("tag TAG ID : 0001234567  0012D687(H)"));
    // One short tone and a lamp start per tag; the end: busy off, yellow, tone, white.
    QCOMPARE(r.view.journalOf({"start tmrCard"}).size(), tags.size());
    // journalOf keeps only the entries with the given prefixes, in order. At the end, busy goes
    // off before the lamp and tones.
    QCOMPARE(r.view.journalOf({"busy", "lamp shComm", "tone 1000/300", "lamp shCard white"}),
             (Strings{"busy on", "busy off", "lamp shComm yellow", "tone 1000/300", "lamp shCard white"}));
    QCOMPARE(r.view.caption(Ctl::pnCardID), std::string("TAG ID"));
    QCOMPARE(r.view.caption(Ctl::btnReadCard), std::string("Read TAG"));
    // The port is closed exactly once, when the reading winds up.
    QCOMPARE(r.port.count(link::MemoryPort::Event::Close), 1);
    // All nine controls are disabled at the start, then re-enabled in the same order at the end.
    QCOMPARE(LockEntries(r.view),
             (Strings{"disable btnExit", "disable btnScan", "disable btnFactory", "disable btnID",
                      "disable btnBaudRate", "disable gbDefault", "disable btnEng", "disable btnGB",
                      "disable btnBIG5", "enable btnExit", "enable btnScan", "enable btnFactory",
                      "enable btnID", "enable btnBaudRate", "enable gbDefault", "enable btnEng",
                      "enable btnGB", "enable btnBIG5"}));
    // The window stays enabled so that the stop click reaches it.
    QCOMPARE(r.view.journalOf({"busy on", "enable frmModule"}), (Strings{"busy on", "enable frmModule"}));
  }

  // The bodies are one character short of and one character longer than the 13-character tag body.
  // The row names give the framed lengths.
  void RepliesOfOtherLengthsAreIgnored_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("16 bytes") << QByteArray("T0000012D687");
    QTest::newRow("18 bytes") << QByteArray("T000000012D6870");
  }
  void RepliesOfOtherLengthsAreIgnored() {
    QFETCH(QByteArray, payload);
    Rig r;
    r.found();
    const std::string p = payload.toStdString();
    // Every command gets the same wrong-length body.
    r.answer([p](const std::string&) { return p; });
    r.view.onService = [&] {
      if (r.commands().size() == 3 && r.state.TagReading) r.click(Ctl::btnReadCard);
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(r.view.journalOf({"tag TAG ID :"}).empty());
    // "tone 1000/30" is the short tone of a read tag. None may sound, because no reply of these
    // lengths counts as a read.
    QCOMPARE(std::count(r.view.journal.begin(), r.view.journal.end(), "tone 1000/30"), 0);
  }

  // The empty list gives the rig no device, so opening COM3 fails with Missing.
  void PortThatDoesNotOpenForReading() {
    Rig r({});
    r.found();
    EventLog log;
    r.controller.context().tags = &log;
    // run() is used instead of click() so that the returned outcome can be checked as well as the
    // view.
    const reader::ShownOutcome o = r.controller.run(Ctl::btnReadCard);
    QCOMPARE(o.status, reader::Status::PortNotOpened);
    QCOMPARE(o.openError.kind, link::OpenError::Missing);
    // Row 15 is the catalogue row whose message the journal shows below.
    QCOMPARE(o.row, 15);
    QVERIFY(log.events.empty());  // a reading that never started does not end
    QCOMPARE(r.view.journalOf({"lamp", "msg", "tone"}),
             (Strings{"lamp shComm red", "msg Open COM : 3 Error", "tone 300/300"}));
    QVERIFY(!r.state.TagReading);
    QCOMPARE(r.view.caption(Ctl::btnReadCard), std::string("Read TAG"));
    QVERIFY(r.view.enabled(Ctl::btnExit) && r.view.enabled(Ctl::btnBIG5));
    QVERIFY(r.view.journalOf({"busy"}).empty());
    // No close is expected, because the port never opened.
    QCOMPARE(r.port.count(link::MemoryPort::Event::Close), 0);
  }

  // A start click after the stop click, before the loop has wound up, does
  // not start a second reading.
  void StartClickWhileStoppingIsIgnored() {
    Rig r;
    r.found();
    r.answer([](const std::string&) { return TagPayload("00000001"); });
    r.view.onService = [&] {
      // The condition holds only once: the first click clears TagReading, so the second click
      // lands while the loop is still winding up.
      if (r.commands().size() == 2 && r.state.TagReading) {
        r.click(Ctl::btnReadCard);  // stop
        r.click(Ctl::btnReadCard);  // start again while stopping
      }
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(!r.state.TagReading);
    // One open and one "busy on" show that the second click started nothing.
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), 1);
    QCOMPARE(r.view.journalOf({"busy on"}).size(), size_t(1));
  }

  // A keyboard activation of a hidden register button while reading holds
  // the port is refused with its Error row; the reading goes on.
  void HiddenButtonWhileReadingIsRefused() {
    Rig r;
    r.found();
    r.answer([](const std::string&) { return TagPayload("00000001"); });
    bool pressed = false;
    std::string detail;
    r.view.onService = [&] {
      const size_t polls = r.commands().size();
      if (polls == 2 && !pressed) {
        pressed = true;
        // The button is hidden, so the test triggers it directly. Its detail is read straight
        // after the refusal, before later passes can change it.
        r.click(Ctl::btnAddr);
        detail = r.view.detail(Ctl::pnMsg);
      }
      // The reading is stopped after four polls, so that polls both before and after the refusal
      // are seen.
      if (polls == 4 && r.state.TagReading) r.click(Ctl::btnReadCard);
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(r.view.journalOf({"msg"}).back() == "msg Set Address Error");
    QCOMPARE(QString::fromStdString(detail), QStringLiteral("COM3: tag reading holds the port"));
    QCOMPARE(r.port.count(link::MemoryPort::Event::Open), 1);
    // Only polls reached the port: the refused register write sent nothing.
    for (const std::string& c : r.commands()) QCOMPARE(c, std::string("A00F"));
    QVERIFY(r.commands().size() >= 4);
  }

  // The adapter is pulled while reading and comes back: the dead port is
  // closed at once, the lamp keeps blinking, the port is tried again about
  // once a second and polling resumes when it opens.
  void LostPortIsReopenedAndReadingResumes() {
    Rig r;
    r.found();
    int polls = 0;
    r.port.setResponder([&](const std::string&, const std::string&, const link::CommandScanner::Command&) {
      std::vector<link::MemoryPort::Chunk> out;
      // The third poll gets the vanishing chunk; every other poll is answered with a framed tag.
      if (++polls == 3) {
        out.push_back({1, "", true});  // the device vanishes
      } else {
        out.push_back({2, link::ReplyFrame(TagPayload("00000042")), false});
      }
      return out;
    });
    uint32_t lostAt = 0;
    std::string detailWhileLost;
    r.view.onService = [&] {
      // Records the virtual time of the first service pass that finds the port closed.
      if (!r.port.isOpen() && lostAt == 0) lostAt = r.clock.nowMs();
      if (lostAt && detailWhileLost.empty()) detailWhileLost = r.view.detail(Ctl::pnMsg);
      // 2.5 s after the loss the device is plugged back in, so the retries before then fail and a
      // later one opens.
      if (lostAt && r.clock.nowMs() - lostAt > 2500) r.port.addDevice("/dev/ttyK3");  // plugged back
      // The reading stops after six polls, counting the one that lost the port, so some polls run
      // on the reopened port.
      if (polls >= 6 && r.state.TagReading) r.click(Ctl::btnReadCard);
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(lostAt != 0);
    QVERIFY(QByteArray::fromStdString(detailWhileLost).contains("lost"));
    QVERIFY(polls >= 6);
    // Reopen attempts at least a second apart; the last one succeeded.
    std::vector<uint32_t> tries;
    // Only the reopen attempts after the loss are gathered, failed or not.
    for (const auto& e : r.port.events)
      if (e.at > lostAt && (e.kind == link::MemoryPort::Event::Open || e.kind == link::MemoryPort::Event::OpenFailed))
        tries.push_back(e.at);
    QVERIFY(tries.size() >= 2);
    for (size_t i = 1; i < tries.size(); ++i) QVERIFY(tries[i] - tries[i - 1] >= 1000);
    // The last port event is the close made by the stop click on the reopened port.
    QCOMPARE(r.port.events.back().kind, link::MemoryPort::Event::Close);
    QCOMPARE(r.view.journalOf({"busy"}), (Strings{"busy on", "busy off"}));
    // The note about the lost port is cleared once the port is back.
    QVERIFY(r.view.detail(Ctl::pnMsg).empty());
    // The port came back: the reading ends as one that went well.
    QCOMPARE(r.view.journalOf({"lamp shComm", "tone 1000/300", "tone 300/300"}).back(),
             std::string("tone 1000/300"));
  }

  // The adapter is pulled and stays away; a hidden register button pressed
  // meanwhile is refused (the port is the reading's, lost or not) without
  // wiping the reading's note; the stop click ends
  // the reading in failure, and the tooltip says the port did not come back.
  void ReadingThatEndsWithItsPortLostEndsInFailure() {
    Rig r;
    r.found();
    int polls = 0;
    r.port.setResponder([&](const std::string&, const std::string&, const link::CommandScanner::Command&) {
      std::vector<link::MemoryPort::Chunk> out;
      if (++polls == 2) {
        out.push_back({1, "", true});
        // Removing the device makes every reopen attempt fail for the rest of the test.
        r.port.removeDevice("/dev/ttyK3");
      } else {
        out.push_back({2, link::ReplyFrame(TagPayload("00000042")), false});
      }
      return out;
    });
    uint32_t lostAt = 0;
    std::string detailAfterRefusal;
    r.view.onService = [&] {
      if (!r.port.isOpen() && lostAt == 0) lostAt = r.clock.nowMs();
      // About 1.5 s after the loss, the hidden button is pressed once. The captured detail guards
      // against a second press.
      if (lostAt && r.clock.nowMs() - lostAt > 1500 && detailAfterRefusal.empty()) {
        r.click(Ctl::btnAddr);
        detailAfterRefusal = r.view.detail(Ctl::pnMsg);
      }
      // The reading is stopped about 3 s after the loss, with the port still away.
      if (lostAt && r.clock.nowMs() - lostAt > 3000 && r.state.TagReading) r.click(Ctl::btnReadCard);
    };
    r.click(Ctl::btnReadCard);
    QVERIFY(QByteArray::fromStdString(detailAfterRefusal).contains("trying to open it again"));
    QVERIFY(QByteArray::fromStdString(detailAfterRefusal).contains("tag reading holds the port"));
    QCOMPARE(r.view.journalOf({"busy", "lamp shComm", "tone 1000/300", "tone 300/300"}).back(),
             std::string("tone 300/300"));
    // The refused write shows its own red lamp and low tone. The end of the reading repeats them
    // after busy goes off.
    QCOMPARE(r.view.journalOf({"busy off", "lamp shComm", "tone 1000/300", "tone 300/300"}),
             (Strings{"lamp shComm red", "tone 300/300",  // the refused register write
                      "busy off", "lamp shComm red", "tone 300/300"}));
    // The final tooltip replaces the "trying to open it again" note.
    QCOMPARE(r.view.detail(Ctl::pnMsg), std::string("COM3: the port was lost and did not come back"));
    QVERIFY(!r.state.TagReading && !r.port.isOpen());
    QVERIFY(r.view.enabled(Ctl::btnExit));
  }

  // The listener hears the reads, the port lost with the tooltip's note, the
  // port back, and the end; the reading's outcome says whether it ended with
  // its port lost.
  void ReadingReportsItsEvents_data() {
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<QStringList>("events");
    const QString lost = "lost COM3: COM3: the port was lost; trying to open it again every second";
    // When the port comes back, the reads resume after "back COM3", and the end is a plain
    // "ended".
    QTest::newRow("port comes back") << true << QStringList{"tags", lost, "back COM3", "tags", "ended"};
    QTest::newRow("port stays away") << false << QStringList{"tags", lost, "ended, port lost"};
  }
  void ReadingReportsItsEvents() {
    QFETCH(bool, comesBack);
    QFETCH(QStringList, events);
    Rig r;
    r.found();
    EventLog log;
    r.controller.context().tags = &log;
    int polls = 0;
    r.port.setResponder([&](const std::string&, const std::string&, const link::CommandScanner::Command&) {
      std::vector<link::MemoryPort::Chunk> out;
      if (++polls == 3) {
        out.push_back({1, "", true});
        r.port.removeDevice("/dev/ttyK3");
      } else {
        out.push_back({2, link::ReplyFrame(TagPayload("00000042")), false});
      }
      return out;
    });
    uint32_t lostAt = 0;
    r.view.onService = [&] {
      if (!r.port.isOpen() && lostAt == 0) lostAt = r.clock.nowMs();
      // Plugging the device back in after 1.5 s lets a reopen attempt succeed.
      if (comesBack && lostAt && r.clock.nowMs() - lostAt > 1500) r.port.addDevice("/dev/ttyK3");
      // If the port comes back, the reading stops after six polls; if not, 3 s after the loss.
      const bool over = comesBack ? polls >= 6 : lostAt && r.clock.nowMs() - lostAt > 3000;
      if (over && r.state.TagReading) r.click(Ctl::btnReadCard);
    };
    const reader::ShownOutcome o = r.controller.run(Ctl::btnReadCard);
    QCOMPARE(log.events, events);
    QCOMPARE(o.status, comesBack ? reader::Status::Done : reader::Status::Failed);
    QCOMPARE(o.portLost, !comesBack);
    // The outcome keeps the device name even when its port was lost.
    QCOMPARE(o.device, std::string("/dev/ttyK3"));
  }

  // ---- Register writes ----

  void RegisterCommands_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("panel");
    // The last two hex digits carry the bar position: 49 is 31 and 255 is FF. The panel shows the
    // position padded to three digits.
    QTest::newRow("address 49") << int(Ctl::btnAddr) << int(Ctl::sbAddr) << 49 << QByteArray("A00W060131") << QByteArray("049");
    QTest::newRow("address 255") << int(Ctl::btnAddr) << int(Ctl::sbAddr) << 255 << QByteArray("A00W0601FF") << QByteArray("255");
    QTest::newRow("frequency 59") << int(Ctl::btnFreq) << int(Ctl::sbFreq) << 59 << QByteArray("A00W0F013B") << QByteArray("059");
    QTest::newRow("channel 0") << int(Ctl::btnChannel) << int(Ctl::sbChannel) << 0 << QByteArray("A00W0B0100") << QByteArray("000");
    QTest::newRow("channel 7") << int(Ctl::btnChannel) << int(Ctl::sbChannel) << 7 << QByteArray("A00W0B0107") << QByteArray("007");
    // The gain byte for each level comes from this table, and the level itself is not sent. The
    // panel shows the level unpadded.
    const char* gains[] = {"38", "3F", "BF", "1F", "DF", "87", "C7"};
    for (int level = 1; level <= 7; ++level)
      QTest::addRow("gain %d", level) << int(Ctl::btnGain) << int(Ctl::sbGainLevel) << level
                                      << QByteArray("A00W1C01") + gains[level - 1] << QByteArray::number(level);
  }
  void RegisterCommands() {
    QFETCH(int, button);
    QFETCH(int, bar);
    QFETCH(int, position);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, panel);
    Rig r;
    r.found();
    r.answer(Acks);
    // Move away and back so that the change handler runs.
    r.view.setPosition(Ctl(bar), position == 1 ? 2 : 1);
    r.view.setPosition(Ctl(bar), position);
    const Ctl panels[] = {Ctl::pnAddr, Ctl::pnFreq, Ctl::pnChannel, Ctl::pnGain};
    const Ctl bars[] = {Ctl::sbAddr, Ctl::sbFreq, Ctl::sbChannel, Ctl::sbGainLevel};
    // Only the panel paired with this row's bar is checked.
    for (int i = 0; i < 4; ++i)
      if (bars[i] == Ctl(bar)) QCOMPARE(QByteArray::fromStdString(r.view.caption(panels[i])), panel);
    r.click(Ctl(button));
    QCOMPARE(QByteArray::fromStdString(r.commands().back()), command);
    // Gain waits 200 ms before its first frame; the other writes wait 100 ms.
    const uint32_t pause = Ctl(button) == Ctl::btnGain ? 200 : 100;
    QCOMPARE(r.frameTimes().front(), pause);
  }

  void GainMessages() {
    Rig r;
    r.found();
    r.answer(Acks);
    r.click(Ctl::btnGain);
    // Two messages: one when the write starts, one when it is acknowledged.
    QCOMPARE(r.view.journalOf({"msg"}), (Strings{"msg Set Gain", "msg Set Gain Ok"}));
  }

  // ---- RSSI level ----

  void RssiWrites_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("command");
    // The position goes out as two hex digits: 49 is 31 and 250 is FA.
    QTest::newRow("0") << 0 << QByteArray("A00O00");
    QTest::newRow("49") << 49 << QByteArray("A00O31");
    QTest::newRow("250") << 250 << QByteArray("A00OFA");
  }
  void RssiWrites() {
    QFETCH(int, position);
    QFETCH(QByteArray, command);
    Rig r;
    r.found();
    r.answer(Acks);
    r.view.setPosition(Ctl::sbRSSI, position);
    r.click(Ctl::btnSetRSSI);
    QCOMPARE(QByteArray::fromStdString(r.commands().back()), command);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Set RSSI Ok"));
  }

  void RssiReads_data() {
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("panel");
    QTest::addColumn<QByteArray>("message");
    // The level is read as hex in either case, so 1E and 1e both give 30, shown as "030". FF (255)
    // is clamped to 250.
    QTest::newRow("1E") << QByteArray("1E") << 30 << QByteArray("030") << QByteArray("Get RSSI Ok");
    QTest::newRow("1e") << QByteArray("1e") << 30 << QByteArray("030") << QByteArray("Get RSSI Ok");
    QTest::newRow("FF clamps") << QByteArray("FF") << 250 << QByteArray("250") << QByteArray("Get RSSI Ok");
    // Setting 0 on a bar already at 0 is no change. The panel keeps "0" rather than "000".
    QTest::newRow("00 no change") << QByteArray("00") << 0 << QByteArray("0") << QByteArray("Get RSSI Ok");
    // A level that is not hex, or a reply too short to hold one, leaves the bar and panel as they
    // were and shows the Error message.
    QTest::newRow("not hex") << QByteArray("G1") << 0 << QByteArray("0") << QByteArray("Get RSSI Error");
    QTest::newRow("too short") << QByteArray("") << 0 << QByteArray("0") << QByteArray("Get RSSI Error");
  }
  void RssiReads() {
    QFETCH(QByteArray, level);
    QFETCH(int, position);
    QFETCH(QByteArray, panel);
    QFETCH(QByteArray, message);
    Rig r;
    r.found();
    const std::string l = level.toStdString();
    r.answer([l](const std::string& cmd) {
      if (cmd == "A00B") return InfoPayload();
      // An empty level becomes the two-character reply "O0", too short to hold any level.
      return l.empty() ? std::string("O0") : "O000" + l;
    });
    r.click(Ctl::btnGetRSSI);
    QCOMPARE(r.view.position(Ctl::sbRSSI), position);
    QCOMPARE(QByteArray::fromStdString(r.view.caption(Ctl::pnRSSI)), panel);
    QCOMPARE(QByteArray::fromStdString(r.view.caption(Ctl::pnMsg)), message);
    // A write after the clamp sends FA, the clamped 250, not the FF that was read.
    if (position == 250) {
      r.click(Ctl::btnSetRSSI);
      QCOMPARE(r.commands().back(), std::string("A00OFA"));
    }
  }

  // ---- Exciter IDs ----

  void ExciterIdsFollowPanelsNotBars() {
    Rig r;
    r.found();
    // The adjacent literals join into "P00001230456". The two IDs follow "P000" as "0123" and
    // "0456".
    std::string readBack = "P0000123" "0456";
    r.answer([&](const std::string& cmd) {
      if (cmd == "A00B") return InfoPayload();
      if (cmd == "A00P") return readBack;
      return std::string("A00");
    });
    r.click(Ctl::btnSetExciterID);
    QCOMPARE(r.commands().back(), std::string("A00P00000000"));  // panels, not the bars at 10
    // Moving the bars sets the panels to 0049 and 1234, so the next write carries them.
    r.view.setPosition(Ctl::sbExciterID1, 49);
    r.view.setPosition(Ctl::sbExciterID2, 1234);
    r.click(Ctl::btnSetExciterID);
    QCOMPARE(r.commands().back(), std::string("A00P00491234"));
    // A read fills both panels but leaves the bars where they were, as the check on the first bar
    // shows.
    r.click(Ctl::btnGetExciterID);
    QCOMPARE(r.view.caption(Ctl::pnExciterID1), std::string("0123"));
    QCOMPARE(r.view.caption(Ctl::pnExciterID2), std::string("0456"));
    QCOMPARE(r.view.position(Ctl::sbExciterID1), 49);
    // The write now follows the panels that were read, 0123 and 0456, not the bars at 49 and 1234.
    r.click(Ctl::btnSetExciterID);
    QCOMPARE(r.commands().back(), std::string("A00P01230456"));
    // Moving only the second bar changes only its panel, so the first ID stays 0123.
    r.view.setPosition(Ctl::sbExciterID2, 7);
    r.click(Ctl::btnSetExciterID);
    QCOMPARE(r.commands().back(), std::string("A00P01230007"));
  }

  // A read too short to hold both IDs counts as not answered: the panels
  // stay, and no later write can carry checksum characters or the CR.
  void ShortExciterReadKeepsPanels() {
    Rig r;
    r.found();
    r.answer([](const std::string& cmd) {
      if (cmd == "A00B") return InfoPayload();
      // The reply stops after the first ID, so the read counts as unanswered and both panels keep
      // 0000.
      if (cmd == "A00P") return std::string("P0000123");
      return std::string("A00");
    });
    r.click(Ctl::btnGetExciterID);
    QCOMPARE(r.view.caption(Ctl::pnMsg), std::string("Get Exciter ID Error"));
    QCOMPARE(r.view.caption(Ctl::pnExciterID1), std::string("0000"));
    QCOMPARE(r.view.caption(Ctl::pnExciterID2), std::string("0000"));
  }
};

QTEST_GUILESS_MAIN(RadioOpsTest)
#include "radio_ops_test.moc"
