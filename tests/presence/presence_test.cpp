// The presence engine in virtual time: timelines of reads, outages and
// advances as text, and the visits they must give.
#include <QtTest>

#include <memory>
#include <sstream>

#include "presence/presence.h"
#include "scene_run.h"

using namespace kestrin::presence;

namespace {

// Events as text: "+A@100" an arrive of A decided at 100 ms; "-A@12000[0-2000,21]"
// a leave decided at 12000 of a visit from 0 to 2000 with 21 reads.
std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += ' ';
    if (e.kind == Event::Kind::Arrive) {
      out += "+" + e.visit.tag + "@" + std::to_string(e.time);
    } else {
      out += "-" + e.visit.tag + "@" + std::to_string(e.time) + "[" + std::to_string(e.visit.first) + "-" +
             std::to_string(e.visit.last) + "," + std::to_string(e.visit.reads) + "]";
    }
  }
  return out;
}

// The leaves among events, as text.
std::string Leaves(const std::vector<Event>& events) {
  std::vector<Event> leaves;
  for (const Event& e : events)
    if (e.kind == Event::Kind::Leave) leaves.push_back(e);
  return Describe(leaves);
}

// Plays a timeline, steps separated by spaces:
//   A@100            a read of tag A at 100 ms
//   A@0..2000/100    reads of A at 0, 100, ..., 2000
//   ~@5000           advance to 5000
//   lost@1000, back@4000   the stream lost and back
std::string Play(Engine& engine, const std::string& steps) {
  std::vector<Event> events;
  std::istringstream in(steps);
  std::string step;
  while (in >> step) {
    const size_t at = step.find('@');
    const std::string what = step.substr(0, at);
    const std::string when = step.substr(at + 1);
    const size_t dots = when.find("..");
    const int64_t t = std::stoll(when);
    if (what == "~") {
      engine.advance(t, &events);
    } else if (what == "lost") {
      engine.streamLost(t);
    } else if (what == "back") {
      engine.streamBack(t);
    } else if (dots != std::string::npos) {
      const size_t slash = when.find('/');
      const int64_t end = std::stoll(when.substr(dots + 2)), every = std::stoll(when.substr(slash + 1));
      for (int64_t r = t; r <= end; r += every) engine.read(what, r, &events);
    } else {
      engine.read(what, t, &events);
    }
  }
  return Describe(events);
}

}  // namespace

class PresenceTest : public QObject {
  Q_OBJECT

 private slots:
  void Timelines_data() {
    QTest::addColumn<int>("absentAfterMs");
    QTest::addColumn<int>("minReads");
    QTest::addColumn<int>("maxTags");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("events");

    // Arrivals and departures.
    QTest::newRow("a single read leaves at absent-after, not before")
        << 10000 << 1 << 100 << "A@0 ~@9999 ~@10000" << "+A@0 -A@10000[0-0,1]";
    QTest::newRow("a leave carries the visit's first and last read and its count")
        << 10000 << 1 << 100 << "A@0..2000/100 ~@11999 ~@12000" << "+A@0 -A@12000[0-2000,21]";
    QTest::newRow("two tags come and go on their own")
        << 10000 << 1 << 100 << "A@0 B@50 A@100 ~@10049 ~@10050 ~@10099 ~@10100"
        << "+A@0 +B@50 -B@10050[50-50,1] -A@10100[0-100,2]";
    QTest::newRow("a read after the absence time is a new visit, even without an advance")
        << 10000 << 1 << 100 << "A@0 A@15000" << "+A@0 -A@15000[0-0,1] +A@15000";
    // Read loss.
    QTest::newRow("a gap shorter than absent-after is no leave")
        << 10000 << 1 << 100 << "A@0..1000/100 A@6000 ~@15999 ~@16000" << "+A@0 -A@16000[0-6000,12]";
    QTest::newRow("a tag read every 3 s may miss four turns: its absence time is 8 x its usual gap")
        << 10000 << 1 << 100 << "A@0..30000/3000 A@45000 ~@77719 ~@77720" << "+A@0 -A@77720[0-45000,12]";
    // min-reads.
    QTest::newRow("min-reads 3 within absent-after: the arrive comes at the third read")
        << 10000 << 3 << 100 << "A@0 A@4000 A@8000 ~@39999 ~@40000" << "+A@8000 -A@40000[0-8000,3]";
    QTest::newRow("min-reads 3 spread wider than absent-after: counted again from the late read")
        << 10000 << 3 << 100 << "A@0 A@6000 A@11000 A@12000 A@13000" << "+A@13000";
    // Outages.
    QTest::newRow("an outage shorter than absent-after gives no leave and arrive pair")
        << 10000 << 1 << 100 << "A@0 lost@5000 ~@9000 back@14000 A@14100 ~@20000" << "+A@0";
    QTest::newRow("no tag leaves during an outage of any length")
        << 10000 << 1 << 100 << "A@0..1000/100 lost@1000 ~@60000 ~@100000" << "+A@0";
    QTest::newRow("after a long outage the absence time counts from the stream's return")
        << 10000 << 1 << 100 << "A@0..1000/100 lost@1000 back@100000 ~@109999 ~@110000"
        << "+A@0 -A@110000[0-1000,11]";
    QTest::newRow("a tag read again after a long outage continues its visit")
        << 10000 << 1 << 100 << "A@0..1000/100 lost@1000 back@100000 A@100100 ~@110099 ~@110100"
        << "+A@0 -A@110100[0-100100,12]";
    QTest::newRow("a read while the stream is lost means it is back")
        << 10000 << 1 << 100 << "A@0 lost@500 A@3000 ~@12999 ~@13000" << "+A@0 -A@13000[0-3000,2]";
    // The bound.
    QTest::newRow("beyond the bound the tag not read for longest is dropped without a leave")
        << 10000 << 1 << 2 << "A@0 B@100 C@200 ~@100000" << "+A@0 +B@100 +C@200 -B@100000[100-100,1] -C@100000[200-200,1]";
  }

  void Timelines() {
    QFETCH(int, absentAfterMs);
    QFETCH(int, minReads);
    QFETCH(int, maxTags);
    QFETCH(QString, steps);
    QFETCH(QString, events);
    Engine engine({absentAfterMs, minReads, static_cast<size_t>(maxTags)});
    QCOMPARE(QString::fromStdString(Play(engine, steps.toStdString())), events);
  }

  void BoundCountsTheDroppedAndKeepsThePresentCount() {
    Engine engine({10000, 1, 2});
    Play(engine, "A@0 B@100 C@200 D@300 C@400");
    QCOMPARE(engine.dropped(), uint64_t(2));
    QCOMPARE(engine.presentCount(), size_t(2));
    QCOMPARE(engine.present().size(), size_t(2));
  }

  // A tag its caller forgets gives no leave, frees its place within the bound
  // and is not counted as dropped; read again, it arrives anew.
  void ForgottenTagGivesNoLeaveAndFreesItsPlace() {
    Engine engine({10000, 1, 2});
    Play(engine, "A@0 B@100");
    engine.forget("A");
    engine.forget("Z");  // never read
    QCOMPARE(engine.presentCount(), size_t(1));
    QCOMPARE(QString::fromStdString(Play(engine, "C@200 ~@20000 A@30000")),
             QString("+C@200 -B@20000[100-100,1] -C@20000[200-200,1] +A@30000"));
    QCOMPARE(engine.dropped(), uint64_t(0));
  }

  // Thirty tags answered in turn, one per 100 ms poll: each is read every 3 s.
  // A tag whose reads are lost for three turns in a row (12 s between reads)
  // stays, although 12 s is more than absent-after; after the field empties
  // every tag leaves once, within its absence time.
  void ThirtyTagsInTurnDoNotFlap() {
    Engine engine;
    std::vector<Event> events;
    int64_t t = 0;
    for (int turn = 0; turn < 200; ++turn) {
      for (int k = 0; k < 30; ++k, t += 100) {
        const bool lost = k == 7 && turn >= 50 && turn < 53;
        if (!lost) engine.read("T" + std::to_string(k), t, &events);
        engine.advance(t, &events);
      }
    }
    QCOMPARE(events.size(), size_t(30));  // the arrives only
    const int64_t end = t;
    QVERIFY(engine.absenceMs("T0") >= 20000);
    QVERIFY(engine.absenceMs("T0") <= 30000);
    for (; engine.presentCount() > 0 && t < end + 60000; t += 100) engine.advance(t, &events);
    QCOMPARE(events.size(), size_t(60));
    for (size_t i = 30; i < events.size(); ++i) {
      QCOMPARE(events[i].kind, Event::Kind::Leave);
      QVERIFY(events[i].time - events[i].visit.last <= engine.options().absentAfterMs * 3 + 100);
    }
  }

  // After a restart: a restored tag that is read again gives no second
  // arrive; one that is not read leaves once, with its saved last read.
  void RestoredSetContinuesItsVisits() {
    Engine before;
    Play(before, "A@0..5000/100 B@5050");
    const std::vector<Visit> saved = before.present();
    QCOMPARE(saved.size(), size_t(2));

    Engine after;
    after.restore(saved, 50000);
    after.restore(saved, 50000);  // twice: no second copy
    QCOMPARE(after.presentCount(), size_t(2));
    QCOMPARE(QString::fromStdString(Play(after, "A@50100..55000/100 ~@59999 ~@60000 ~@64999 ~@65000")),
             QString("-B@60000[5050-5050,1] -A@65000[0-55000,101]"));
  }

  // Thirty tags that enter the field together at 20 % loss: the first ones
  // read while few others were known must not leave at their first lost
  // turn. Exactly thirty arrives and no leave while they all stay.
  void CrowdArrivingTogetherDoesNotFlap_data() {
    QTest::addColumn<int>("seed");
    for (int seed : {1, 2, 3, 4, 5}) QTest::addRow("seed %d", seed) << seed;
  }
  void CrowdArrivingTogetherDoesNotFlap() {
    QFETCH(int, seed);
    Engine engine({3000, 1, kDefaultMaxTags});
    kestrin::sim::ScenePlayer player(scene_run::Crowd(30, 41000, 0.2), static_cast<uint64_t>(seed));
    const std::vector<Event> events = scene_run::Play(player, 0, 30000, engine);
    QCOMPARE(QString::fromStdString(Leaves(events)), QString());
    QCOMPARE(events.size(), size_t(30));
  }

  // A tag read only every 4 s beside one read every 100 ms has learned an
  // absence time of 8 x 4 s. Restored after a restart it keeps it: a turn
  // lost then (15 s between reads) is no leave.
  void RestoredTagKeepsItsLearnedRevisit() {
    Engine before;
    Play(before, "A@0..40000/100 B@0..40000/4000");
    const std::vector<Visit> saved = before.present();
    Engine after;
    after.restore(saved, 41000);
    QCOMPARE(QString::fromStdString(Play(after, "A@41000..60000/100 B@56000 ~@60000")), QString());
  }

  // Ten tags stay at 30 % loss while the program restarts every 8 s, taking
  // 1 s each time: a restored tag keeps the absence its visit had learned,
  // so no tag that never left gives a leave and arrive pair. When they go,
  // each leaves once.
  void RestartsGiveNoLeaveForTagsThatStayed_data() {
    QTest::addColumn<int>("seed");
    for (int seed : {1, 2, 3}) QTest::addRow("seed %d", seed) << seed;
  }
  void RestartsGiveNoLeaveForTagsThatStayed() {
    QFETCH(int, seed);
    const Options options{2000, 1, kDefaultMaxTags};
    kestrin::sim::ScenePlayer player(scene_run::Crowd(10, 60000, 0.3), static_cast<uint64_t>(seed));
    auto engine = std::make_unique<Engine>(options);
    std::vector<Event> events = scene_run::Play(player, 0, 8000, *engine);
    for (int64_t at = 9000; at < 50000; at += 9000) {
      const std::vector<Visit> saved = engine->present();
      engine = std::make_unique<Engine>(options);
      engine->restore(saved, at);
      for (const Event& e : scene_run::Play(player, at, at + 8000, *engine)) events.push_back(e);
    }
    QCOMPARE(QString::fromStdString(Leaves(events)), QString());
    QCOMPARE(events.size(), size_t(10));
    for (const Event& e : scene_run::Play(player, 60000, 200000, *engine)) events.push_back(e);
    QCOMPARE(events.size(), size_t(20));
  }

  // The accuracy table: scenes with 20 % read loss, fixed seeds. Every real
  // visit gives exactly one arrive and one leave, the ten-minute stays among
  // them; with two tags a leave comes at most absent-after + 1 s after the
  // tag's last real presence and the dwell is right within 1 s; with thirty
  // within the tag's absence time + 1 s, and the dwell within a few of the
  // tag's turns (each about 3.4 s): one, and those lost at the visit's ends.
  void Accuracy_data() {
    QTest::addColumn<int>("tags");
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("maxDwellErrorMs");
    for (int seed : {1, 2, 3}) {
      QTest::addRow("2 tags, seed %d", seed) << 2 << seed << 1000;
      QTest::addRow("30 tags, seed %d", seed) << 30 << seed << 5 * 3400;
    }
  }
  void Accuracy() {
    QFETCH(int, tags);
    QFETCH(int, seed);
    QFETCH(int, maxDwellErrorMs);
    Engine engine;
    const scene_run::Result r =
        scene_run::Run(scene_run::Field(tags, 0.2), static_cast<uint64_t>(seed), scene_run::kFieldRunMs, engine);
    QVERIFY(r.visits > tags);
    QCOMPARE(r.spuriousLeaves, 0);
    QCOMPARE(r.exact, r.visits);
    QVERIFY(r.longestStayMs >= 600000);
    const int64_t absence = tags <= 2 ? engine.options().absentAfterMs : r.maxAbsenceMs;
    QVERIFY2(r.maxLatencyMs <= absence + 1000, QByteArray::number(qint64(r.maxLatencyMs)));
    QVERIFY2(r.maxDwellErrorMs <= maxDwellErrorMs, QByteArray::number(qint64(r.maxDwellErrorMs)));
  }
};

QTEST_GUILESS_MAIN(PresenceTest)
#include "presence_test.moc"
