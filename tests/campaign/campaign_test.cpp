// The fault campaign's bounded slice: fixed seeds, a few tens of thousands of
// exchanges in all, every invariant held.
#include <QtTest>
#include <algorithm>
#include <sstream>

#include "app/controller.h"
#include "campaign/campaign.h"
#include "link/protocol.h"
#include "support/rig.h"

using namespace kestrin;
using namespace kestrin::campaign;

namespace {

struct LongestExchange : link::TrafficObserver {
  uint32_t longest = 0;
  void record(const link::TrafficRecord& r) override {
    if (r.kind == link::TrafficRecord::Exchange) longest = std::max(longest, r.durationMs);
  }
};

}  // namespace

class CampaignTest : public QObject {
  Q_OBJECT
 private slots:
  void slice_data() {
    QTest::addColumn<quint64>("seed");
    for (quint64 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
      QTest::newRow(qPrintable(QString::number(seed))) << seed;
  }
  void slice() {
    QFETCH(quint64, seed);
    Options o;
    o.seed = seed;
    o.exchanges = 5000;
    const Report r = Run(o);
    std::ostringstream text;
    Print(r, text);
    if (r.violationCount != 0) qWarning().noquote() << QString::fromStdString(text.str());
    QCOMPARE(r.violationCount, uint64_t(0));
    QVERIFY(r.exchanges >= o.exchanges);
    QVERIFY(r.longestExchangeMs <= ExchangeLimitMs());
    // The slice reaches what it is there for: faults of every kind, the
    // device coming back, and operations that succeed and fail.
    for (const char* kind : {"silent", "flood", "short", "long", "badsum", "lower", "stray", "late", "split"})
      QVERIFY2(r.faults.count(kind), kind);
    QVERIFY(r.exchangeOutcomes.count("ok") && r.exchangeOutcomes.count("timeout"));
  }

  // The same seed gives the same campaign, which is what makes a reported
  // step replayable.
  void sameSeedSameCampaign() {
    Options o;
    o.seed = 42;
    o.exchanges = 2000;
    const Report a = Run(o), b = Run(o);
    QCOMPARE(a.steps, b.steps);
    QCOMPARE(a.exchanges, b.exchanges);
    QVERIFY(a.faults == b.faults);
    QVERIFY(a.operations == b.operations);
    // Replaying up to a step runs exactly that far.
    Options replay = o;
    replay.replayTo = a.steps / 2;
    std::ostringstream trace;
    replay.trace = &trace;
    QCOMPARE(Run(replay).steps, a.steps / 2);
    QVERIFY(trace.str().find("step " + std::to_string(a.steps / 2)) != std::string::npos);
  }

  // Found by the campaign (seed 20261213, step 35596; seed 1, step 72741): the
  // device vanishes during a tag poll and is back at once, and the window
  // handles a keyboard activation of the channel button while the poll waits.
  // Tag reading runs, so the click must be refused: a register write that
  // opened the port would run inside the reading's exchange, which would then
  // last far beyond its time-out.
  void clickWhileTheReadingsPortIsLost() {
    testing::Rig rig({3});
    rig.found();
    LongestExchange longest;
    rig.link.setTrafficObserver(&longest);
    bool vanishPlanned = false, clicked = false;
    int polls = 0;
    rig.port.setResponder([&](const std::string&, const std::string&, const link::CommandScanner::Command& cmd) {
      std::vector<link::MemoryPort::Chunk> out;
      if (cmd.text == link::kCmdTagRead && ++polls == 1) {
        out.push_back({5, {}, true});  // the device goes away during the first poll
        vanishPlanned = true;
      } else if (cmd.text == link::kCmdTagRead) {
        out.push_back({2, link::ReplyFrame("FTAG:0012D687"), false});
      } else if (cmd.text == link::kCmdReaderInfo) {
        out.push_back({2, link::ReplyFrame(testing::InfoPayload()), false});
      } else {
        out.push_back({2, link::ReplyFrame(cmd.text.substr(0, 4)), false});
      }
      return out;
    });
    rig.view.onService = [&] {
      if (vanishPlanned && !clicked && !rig.port.isOpen()) {
        clicked = true;
        rig.port.addDevice("/dev/ttyK3");  // plugged in again
        rig.click(Ctl::btnChannel);        // the keyboard activation
      } else if (clicked && rig.state.TagReading) {
        rig.click(Ctl::btnReadCard);  // stop
      }
    };
    rig.click(Ctl::btnReadCard);
    QVERIFY(clicked);
    const std::vector<std::string> sent = rig.commands();
    const bool onlyPolls =
        std::all_of(sent.begin(), sent.end(), [](const std::string& c) { return c == link::kCmdTagRead; });
    QVERIFY2(onlyPolls, "a register write went out while tag reading ran");
    QVERIFY(longest.longest <= ExchangeLimitMs());
  }
};

QTEST_GUILESS_MAIN(CampaignTest)
#include "campaign_test.moc"
