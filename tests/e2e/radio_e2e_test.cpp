// Tag reading and the radio parameters end to end: the offscreen window
// against kestrin-sim on a pseudo-terminal.
#include <QCheckBox>
#include <QTimer>
#include <QtTest>
#include <set>

#include "live_window.h"
#include "sim_process.h"

using namespace kestrin;
using namespace kestrin::testing;

namespace {

// Only COM1 is mapped, to the simulator's link, and the stored scan port is 1, so the scan finds
// the reader there.
QByteArray Settings(const QString& com1) {
  return "[General]\nScanCommNo=1\n\n[Ports]\nCOM1=" + com1.toUtf8() + "\n";
}

// Unlike the operations test, this keeps only the command text, without the baud, so the checks
// below match the exact frames whatever speed was used.
QStringList Answered(const SimProcess& sim) {
  QStringList out;
  for (const SimRx& rx : sim.received())
    if (rx.outcome == "answered") out << rx.command;
  return out;
}

// Records what the tag panel shows while the reading runs.
struct PanelWatch {
  // Ticks every 20 ms, so a tag caption is recorded only if it stays on the panel for at least one
  // tick; the set drops repeats.
  QTimer timer;
  std::set<std::string> seen;
  PanelWatch(LiveWindow& w) {
    // The lambda captures the window by reference, so a watch must be destroyed before its
    // LiveWindow; both tests declare it after the window.
    QObject::connect(&timer, &QTimer::timeout, [&w, this] { seen.insert(w.caption(Ctl::pnCardID)); });
    timer.start(20);
  }
};

}  // namespace

class RadioE2eTest : public QObject {
  Q_OBJECT
 private slots:
  void ReadTagsThenStop() {
    SimProcess sim({"--tags", "0012D687,FFFFFFFF"});
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    PanelWatch watch(w);
    bool lockedWhileReading = false;
    // Runs inside the reading, because the click below returns only once the reading stops. Exit
    // and the defaults group must be disabled while the window itself stays enabled, so that the
    // stop click can still reach the button.
    QTimer::singleShot(1500, [&] {
      lockedWhileReading = !w.window->widget(Ctl::btnExit)->isEnabled() &&
                           !w.window->widget(Ctl::gbDefault)->isEnabled() && w.window->isEnabled() &&
                           w.window->displayText(Ctl::btnReadCard) == "Cancel Read TAG";
      w.click(Ctl::btnReadCard);  // the stop click, delivered inside the reading
    });
    w.click(Ctl::btnReadCard);
    QVERIFY(lockedWhileReading);
    // 0x0012D687 is 1234567 in decimal. 0xFFFFFFFF shows as -1, so the decimal column is signed.
    QVERIFY(watch.seen.count("TAG ID : 0001234567  0012D687(H)"));
    QVERIFY(watch.seen.count("TAG ID : -000000001  FFFFFFFF(H)"));
    QCOMPARE(w.caption(Ctl::pnCardID), std::string("TAG ID"));
    QCOMPARE(w.window->displayText(Ctl::btnReadCard), QString("Read TAG"));
    QVERIFY(w.window->widget(Ctl::btnExit)->isEnabled());
    QCOMPARE(w.window->shapeColor(Ctl::shComm), QColor(Qt::yellow));
    QCOMPARE(w.window->shapeColor(Ctl::shCard), QColor(Qt::white));
    QVERIFY(!w.link->portOpen());
    int tagTones = 0;
    // Only tones of 30 ms are counted as tag tones. Other tones from the scan or the end of the
    // reading do not count.
    for (const Tone& t : w.tones.played) tagTones += t.ms == 30;
    QVERIFY(tagTones >= 5);
  }

  void WritesAndReads() {
    SimProcess sim;
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);

    // The last message shows only the final operation: after these four clicks it is the Channel
    // one.
    w.window->setPosition(Ctl::sbGainLevel, 3);
    w.click(Ctl::btnGain);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
    // The hidden register buttons work all the same.
    for (Ctl b : {Ctl::btnAddr, Ctl::btnFreq, Ctl::btnChannel}) {
      QTest::mouseClick(w.window->widget(b), Qt::LeftButton);
    }
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Channel Ok"));

    w.window->setPosition(Ctl::sbRSSI, 49);
    w.click(Ctl::btnSetRSSI);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set RSSI Ok"));
    // The bar is cleared to 0 first, so the 49 read back can only have come from the reader.
    w.window->setPosition(Ctl::sbRSSI, 0);
    w.click(Ctl::btnGetRSSI);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Get RSSI Ok"));
    QCOMPARE(w.window->position(Ctl::sbRSSI), 49);
    QCOMPARE(w.caption(Ctl::pnRSSI), std::string("049"));

    w.window->setPosition(Ctl::sbExciterID1, 123);
    w.window->setPosition(Ctl::sbExciterID2, 4567);
    w.click(Ctl::btnSetExciterID);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Exciter ID Ok"));
    // Moving the bar updates its panel at once ("0001"). After Get, the panels show the reader's
    // values while the bar stays where it was put.
    w.window->setPosition(Ctl::sbExciterID1, 1);
    QCOMPARE(w.caption(Ctl::pnExciterID1), std::string("0001"));
    w.click(Ctl::btnGetExciterID);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Get Exciter ID Ok"));
    QCOMPARE(w.caption(Ctl::pnExciterID1), std::string("0123"));
    QCOMPARE(w.caption(Ctl::pnExciterID2), std::string("4567"));
    QCOMPARE(w.window->position(Ctl::sbExciterID1), 1);  // the bars stay

    const QStringList answered = Answered(sim);
    // RSSI 49 goes out as hex "31", and the exciter IDs 123 and 4567 go out as four decimal digits
    // each, "01234567".
    for (const char* c : {"A00W1C01BF", "A00W060131", "A00W0F013B", "A00W0B0100", "A00O31", "A00O",
                          "A00P01234567", "A00P"})
      QVERIFY2(answered.contains(c), c);
    QVERIFY(w.windowRestored());
  }

  // The adapter is pulled while reading and plugged back: reading resumes
  // on its own, and the stop click ends it as usual.
  void PortVanishesAndComesBack() {
    SimProcess sim({"--tags", "00000042", "--fault", "unplug:8:0"});
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    QString tipWhileLost;
    bool restarted = false;
    QTimer poll;
    // Notices the simulator's exit and restarts it only once, 500 ms later. The tooltip is taken
    // first, while the port is still lost, and the new simulator carries a different tag (0x99,
    // 153).
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!restarted && !sim.running()) {
        restarted = true;
        QTimer::singleShot(500, [&] {
          tipWhileLost = w.window->widget(Ctl::pnMsg)->toolTip();
          QVERIFY(sim.start(QStringList{"--tags", "00000099"}));
        });
      }
    });
    poll.start(20);
    PanelWatch watch(w);
    QTimer stopper;
    // Stops the reading only after the restarted simulator's tag has shown. This proves the
    // reading resumed by itself.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      if (watch.seen.count("TAG ID : 0000000153  00000099(H)") && w.state.TagReading) w.click(Ctl::btnReadCard);
    });
    stopper.start(50);
    // A fallback stop, so the test cannot hang if the resumed tag never appears.
    QTimer::singleShot(15000, [&] { if (w.state.TagReading) w.click(Ctl::btnReadCard); });
    w.click(Ctl::btnReadCard);
    QVERIFY(restarted);
    QVERIFY2(tipWhileLost.contains("lost"), qPrintable(tipWhileLost));
    // 0x42 is 66: the tag seen before the unplug.
    QVERIFY(watch.seen.count("TAG ID : 0000000066  00000042(H)"));
    QVERIFY(watch.seen.count("TAG ID : 0000000153  00000099(H)"));  // resumed after the return
    QVERIFY(!w.link->portOpen());
    QVERIFY(w.windowRestored());
    QCOMPARE(w.window->shapeColor(Ctl::shComm), QColor(Qt::yellow));
  }
};

QTEST_MAIN(RadioE2eTest)
#include "radio_e2e_test.moc"
