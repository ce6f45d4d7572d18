// Reader management end to end: the offscreen window against kestrin-sim on a
// pseudo-terminal.
#include <QCheckBox>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include "live_window.h"
#include "sim_process.h"

using namespace kestrin;
using namespace kestrin::testing;

namespace {

QByteArray Settings(const QString& com2, const QByteArray& extra = {}) {
  return "[General]\n" + extra + "\n[Ports]\nCOM1=/nonexistent/kestrin-port\nCOM2=" + com2.toUtf8() + "\n";
}

// The frames the simulator received that it answered, as "command@baud".
QStringList Answered(const SimProcess& sim) {
  QStringList out;
  for (const SimRx& rx : sim.received())
    if (rx.outcome == "answered") out << rx.command + "@" + QString::number(rx.baud);
  return out;
}

}  // namespace

class OperationsE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // Scan by the sweep at a speed other than the stored one, then set ID,
  // set speed, reset and factory default, each answered.
  void ScanThenConfigure() {
    SimProcess sim({"--speed", "2", "--id", "07", "--serial", "KT123456", "--version", "02.10-07"});
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link(), "ScanCommNo=2\nScanBaudRateNo=5\nScanBaudRate=19200,e,8,1\n"));
    w.window->findChild<QCheckBox*>("chkLock")->setChecked(false);

    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    QCOMPARE(w.caption(Ctl::pnSerial), std::string("S/N : KT123456"));
    QCOMPARE(w.caption(Ctl::pnVersion), std::string("VER : 02.10-07"));
    QCOMPARE(w.caption(Ctl::pnID), std::string("07"));
    QCOMPARE(w.window->position(Ctl::sbID), 7);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Get Reader Info Ok. (COM : #2)"));
    QCOMPARE(w.window->shapeColor(Ctl::shComm), QColor(Qt::yellow));
    QCOMPARE(w.window->selectedIndex(Ctl::cmbBaudRate), 2);
    QVERIFY(w.windowRestored());
    const QByteArray file = w.settingsFile();
    QVERIFY2(file.contains("ScanCommNo=2") && file.contains("ScanBaudRateNo=2") &&
                 file.contains("9600,n,8,1"),
             file);
    QVERIFY(file.contains("COM2="));

    w.window->setPosition(Ctl::sbID, 12);
    QCOMPARE(w.caption(Ctl::pnID), std::string("12"));
    w.click(Ctl::btnID);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Reader ID Ok"));

    w.window->select(Ctl::cmbBaudRate, 4);
    w.click(Ctl::btnBaudRate);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Reader BaudRate Ok"));
    QCOMPARE(w.state.ScanBaudRate, std::string("19200,n,8,1"));
    QVERIFY(w.settingsFile().contains("ScanBaudRateNo=2"));  // memory only

    w.click(Ctl::btnReset);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Reader Reset Ok"));
    w.click(Ctl::btnFactory);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Default Ok"));
    QCOMPARE(w.caption(Ctl::pnAddr), std::string("049"));
    QCOMPARE(w.caption(Ctl::pnID), std::string("01"));
    QVERIFY(w.windowRestored());

    const QStringList answered = Answered(sim);
    QVERIFY2(answered.contains("A00CKT12345612@9600"), qPrintable(answered.join(' ')));
    QVERIFY(answered.contains("A00E4@9600"));
    QVERIFY(answered.contains("A00HR@19200"));  // the next operation opens at the new speed
    QVERIFY(answered.contains("A00X5A@19200"));
    QCOMPARE(w.tones.played.back().hz, 1000);
  }

  void SilentReaderIsNotFound() {
    SimProcess sim({"--fault", "silent"});
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);  // chkLock ticked: two tries on COM2
    QVERIFY(!w.state.ReaderFound);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Reader Not Find"));
    QCOMPARE(w.window->shapeColor(Ctl::shComm), QColor(Qt::red));
    QCOMPARE(w.tones.played.back().hz, 300);
    QVERIFY(w.windowRestored());
    QVERIFY(!w.window->timer(Ctl::tmrBusy)->isActive());
  }

  void ProbeAnsweredButNoVersion() {
    SimProcess sim({"--fault", "silent@A00V"});
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(!w.state.ReaderFound);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Get Reader Info Error. (COM : #2)"));
    QCOMPARE(w.caption(Ctl::pnSerial), std::string("S/N : KT000001"));
    QVERIFY(w.windowRestored());
    // Every other operation now asks for a scan.
    w.click(Ctl::btnGain);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Start Scan Reader!"));
  }

  // Another program holds the port: the operation fails with its Error row
  // and the tooltip says why.
  void PortHeldByAnotherProgram() {
    SimProcess sim;
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    QProcess holder;
    holder.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin_open_probe"),
                 {sim.device(), "19200,e,8,1", "hold"});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("opened"));
    w.click(Ctl::btnGain);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Error"));
    const QString tip = w.window->widget(Ctl::pnMsg)->toolTip();
    QVERIFY2(tip.contains("busy"), qPrintable(tip));
    QVERIFY(w.windowRestored());
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    w.click(Ctl::btnGain);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
  }

  // A settings file that cannot even be looked at (a link to itself) is no
  // reason to freeze: the operation fails, the tooltip says why, and the
  // window comes back.
  void UnreadableSettingsFailTheOperationWithTheReason() {
    SimProcess sim;
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    QVERIFY(QFile::remove(w.settingsPath()));
    QVERIFY(QFile::link(w.settingsPath(), w.settingsPath()));
    w.click(Ctl::btnGain);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Error"));
    const QString tip = w.window->widget(Ctl::pnMsg)->toolTip();
    QVERIFY2(tip.contains("cannot be read"), qPrintable(tip));
    QVERIFY(w.windowRestored());
  }

  // A click that reaches the window through the window system's queue while
  // an operation pauses (its pauses run an event loop) is dropped, neither
  // handled then nor later.
  void ClickQueuedDuringAPauseIsDropped() {
    SimProcess sim;
    QVERIFY(sim.start());
    LiveWindow w(Settings(sim.link()));
    w.click(Ctl::btnScan);
    QVERIFY(w.state.ReaderFound);
    const int framesBefore = int(sim.received().size());
    QWidget* scan = w.window->widget(Ctl::btnScan);
    QWindow* handle = w.window->windowHandle();
    QVERIFY(handle);
    const QPointF at = scan->mapTo(w.window.get(), scan->rect().center());
    bool queued = false;
    QTimer::singleShot(100, [&] {
      // Mid-operation: the first pause of Set Gain lasts 200 ms.
      QVERIFY(!w.window->enabled(Ctl::Form));
      const QPointF global = handle->mapToGlobal(at.toPoint());
      QWindowSystemInterface::handleMouseEvent(handle, at, global, Qt::LeftButton, Qt::LeftButton,
                                               QEvent::MouseButtonPress);
      QWindowSystemInterface::handleMouseEvent(handle, at, global, Qt::NoButton, Qt::LeftButton,
                                               QEvent::MouseButtonRelease);
      queued = true;
    });
    w.click(Ctl::btnGain);
    QVERIFY(queued);
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
    QVERIFY(w.windowRestored());
    // Anything held back would be handled now.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
    QCOMPARE(w.caption(Ctl::pnMsg), std::string("Set Gain Ok"));
    // Only the operation's own probe and command reached the reader.
    QCOMPARE(int(sim.received().size()), framesBefore + 2);
  }
};

QTEST_MAIN(OperationsE2eTest)
#include "operations_e2e_test.moc"
