// The fault campaign's bounded slice: fixed seeds, a few tens of thousands of
// exchanges in all, every invariant held.
#include <QtTest>
#include <sstream>

#include "campaign/campaign.h"

using namespace kestrin::campaign;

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
};

QTEST_GUILESS_MAIN(CampaignTest)
#include "campaign_test.moc"
