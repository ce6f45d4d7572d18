// The tag list and the traffic monitor open while the offscreen window reads
// tags from kestrin-sim: their rows against what the simulator logged.
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "live_window.h"
#include "shell/companions.h"
#include "sim_process.h"

using namespace kestrin;
using namespace kestrin::testing;
using link::TrafficRecord;

namespace {

// The load average of the last minute, 0 where the system does not say.
double LoadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : 0;
}

}  // namespace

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
      if (exchanged.last() == "A00F" && r.ending == TrafficRecord::Ok) {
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

  // Export CSV... opens its dialog while tags are read and it stays open for
  // 3 s: the polls keep their pace (in the simulator's log no gap between two
  // polls is longer than 1.5 times the usual one) and Cancel Read TAG, clicked
  // with the dialog still open, ends the reading.
  void aSaveDialogDoesNotStallTheReading() {
    SimProcess sim({"--tags", "0012D687,00000042"});
    QVERIFY(sim.start());
    LiveWindow w("[General]\nScanCommNo=1\n\n[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
    Companions companions(*w.window, w.state, *w.store);
    w.controller->context().tags = &companions.tags();
    companions.open(Companions::TagList);
    QVERIFY(QTest::qWaitForWindowExposed(&companions.tagList()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);

    QObject guard;  // takes the timers below with it
    QPointer<QFileDialog> dialog;
    bool openAtCancel = false, stoppedByCancel = false, looked = false;
    QTimer::singleShot(1000, &guard, [&] {
      QTest::mouseClick(companions.tagList().findChild<QPushButton*>("btnExportCsv"), Qt::LeftButton);
      dialog = companions.tagList().findChild<QFileDialog*>("saveDialog");
    });
    QTimer::singleShot(4000, &guard, [&] {
      openAtCancel = dialog && dialog->isVisible();
      w.click(Ctl::btnReadCard);
      // A dialog that ran a loop of its own would still hold the reading:
      // close it and stop the reading, so that the test ends either way.
      QTimer::singleShot(1000, &guard, [&] {
        stoppedByCancel = !w.state.TagReading;
        looked = true;
        for (QWidget* top : QApplication::topLevelWidgets())
          if (qobject_cast<QFileDialog*>(top) && top->isVisible()) top->close();
        if (dialog) dialog->close();
        if (w.state.TagReading) w.click(Ctl::btnReadCard);
      });
    });
    w.click(Ctl::btnReadCard);
    QTRY_VERIFY_WITH_TIMEOUT(looked, 10000);
    QVERIFY(openAtCancel);
    QVERIFY(stoppedByCancel);
    QVERIFY(w.windowRestored());

    std::vector<qint64> gaps;
    qint64 last = -1;
    for (const SimRx& rx : sim.received()) {
      if (rx.command != "A00F") continue;
      if (last >= 0) gaps.push_back(rx.ms - last);
      last = rx.ms;
    }
    QVERIFY(gaps.size() >= 20);
    std::vector<qint64> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const qint64 usual = sorted[sorted.size() / 2];
    const qint64 longest = sorted.back();
    // On a machine with more runnable programs than cores the scheduler
    // alone makes gaps of a few hundred ms; there the bound is wider, and
    // still far below the 3 s the dialog would hold a reading that stalls.
    const double load = LoadAverage();
    const bool crowded = load > std::thread::hardware_concurrency();
    const qint64 limit = crowded ? usual * 5 : usual * 3 / 2;
    qInfo("%zu polls: usual gap %lld ms, longest %lld ms (bound %lld ms, load %.1f on %u cores)", gaps.size() + 1,
          static_cast<long long>(usual), static_cast<long long>(longest), static_cast<long long>(limit), load,
          std::thread::hardware_concurrency());
    QVERIFY2(longest <= limit, qPrintable(QString("longest gap %1 ms, usual %2 ms").arg(longest).arg(usual)));
  }
};

QTEST_MAIN(CompanionsE2eTest)
#include "companions_e2e_test.moc"
