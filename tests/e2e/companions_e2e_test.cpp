// The tag list and the traffic monitor open while the offscreen window reads
// tags from kestrin-sim: their rows against what the simulator logged.
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <map>

#include "live_window.h"
#include "shell/companions.h"
#include "sim_process.h"

using namespace kestrin;
using namespace kestrin::testing;
using link::TrafficRecord;

class CompanionsE2eTest : public QObject {
  Q_OBJECT
 private slots:
  void tagListAndTrafficMatchTheSimulator() {
    SimProcess sim({"--tags", "0012D687,FFFFFFFF,00000042"});
    QVERIFY(sim.start());
    LiveWindow w("[General]\nScanCommNo=1\n\n[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
    Companions companions(*w.window, w.state, *w.store);
    w.link->setTrafficObserver(&companions.traffic());
    w.controller->context().tags = &companions.tags();
    companions.open(Companions::TagList);
    companions.open(Companions::Traffic);
    QVERIFY(QTest::qWaitForWindowExposed(&companions.trafficMonitor()));

    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    int rowsWhileReading = 0;
    QString portStateWhileReading;
    QTimer::singleShot(1500, [&] {
      rowsWhileReading = companions.trafficModel().rowCount();  // the open window took rows meanwhile
      // F4 works while tags are read; the port being read is busy.
      QTest::keyClick(w.window->widget(Ctl::btnReadCard), Qt::Key_F4);
      if (companions.window(Companions::Ports).isVisible())
        portStateWhileReading = companions.portList().model().cellText(0, PortListModel::State);
      w.click(Ctl::btnReadCard);
    });
    w.click(Ctl::btnReadCard);
    QVERIFY(rowsWhileReading > 0);
    QCOMPARE(portStateWhileReading, QStringLiteral("busy"));
    TrafficModel& traffic = companions.trafficModel();
    traffic.update();

    // Every frame the simulator received is one exchange row, in the same order.
    QStringList sent, answeredPolls;
    for (const SimRx& rx : sim.received()) {
      sent << rx.command;
      if (rx.command == "A00F" && rx.outcome == "answered") answeredPolls << rx.command;
    }
    QStringList exchanged;
    int okPolls = 0, opens = 0, closes = 0;
    for (int row = 0; row < traffic.rowCount(); ++row) {
      const TrafficRecord& r = traffic.record(row);
      if (r.kind == TrafficRecord::Open) ++opens;
      if (r.kind == TrafficRecord::Close) ++closes;
      if (r.kind != TrafficRecord::Exchange) continue;
      QCOMPARE(r.port, 1);
      exchanged << QString::fromStdString(r.sent.substr(1, r.sent.size() - 4));
      if (exchanged.last() == "A00F" && r.outcome == TrafficRecord::Ok) {
        ++okPolls;
        QCOMPARE(r.received.size(), size_t(17));
        QCOMPARE(traffic.cellText(row, TrafficModel::Outcome), QStringLiteral("answered, verified"));
      }
    }
    QCOMPARE(exchanged, sent);
    QCOMPARE(okPolls, int(answeredPolls.size()));
    QVERIFY(opens >= 2 && opens == closes);  // the scan's openings and the reading's

    // The tag list: the three tags, their reads adding up to the answered polls.
    TagListModel& tags = companions.tagModel();
    QCOMPARE(tags.rowCount(), 3);
    std::map<QString, int> reads;
    int total = 0;
    for (int row = 0; row < tags.rowCount(); ++row) {
      const int n = tags.index(row, TagListModel::Reads).data().toInt();
      reads[tags.index(row, TagListModel::Tag).data().toString()] = n;
      total += n;
    }
    QCOMPARE(total, okPolls);
    QVERIFY(total >= 6);
    // The simulator hands out the tags in turn.
    for (const auto& [tag, n] : reads) QVERIFY2(std::abs(n - total / 3) <= 1, qPrintable(tag));
    QCOMPARE(tags.index(0, TagListModel::Decimal).data().toString(), QStringLiteral("0001234567"));
    QCOMPARE(companions.tagList().windowTitle(), QStringLiteral("Tag list (3 tags)"));
    QVERIFY(w.windowRestored());
  }
};

QTEST_MAIN(CompanionsE2eTest)
#include "companions_e2e_test.moc"
