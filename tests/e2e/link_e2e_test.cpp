// The serial link end to end: QtPort and Link against kestrin-sim on a
// pseudo-terminal, in real time.
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "link/clock.h"
#include "link/link.h"
#include "link/port_map.h"
#include "link/qt_port.h"
#include "core/state.h"
#include "sim_process.h"

using namespace kestrin::link;

namespace {

struct ProcessEvents : EventHook {
  void serviceEvents() override { QCoreApplication::processEvents(); }
};

// The tool's side: COM1 is the simulator's link.
struct Tool {
  QtPort port;
  FixedPortMap map;
  SteadyClock clock;
  ProcessEvents hook;
  Link link{port, map, clock, hook};
  explicit Tool(const SimProcess& sim) { map.set(1, sim.link().toStdString()); }
  // One timed exchange.
  bool transact(const char* command, qint64* ms = nullptr) {
    QElapsedTimer t;
    t.start();
    const bool ok = link.Transact(command);
    if (ms) *ms = t.elapsed();
    return ok;
  }
};

int OpenDescriptors() {
  return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Descriptors of this process open on a device (also once it has vanished).
int DeviceDescriptors(const QString& device) {
  int n = 0;
  const QDir fds("/proc/self/fd");
  for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    if (target == device || target.startsWith(device + " ")) ++n;
  }
  return n;
}

// Lock files for a device, wherever QSerialPort may put them, under any of
// its names: it names them "LCK.." + the path it was given (without "/dev/",
// '/' turned into '_').
QStringList LockFiles(const SimProcess& sim) {
  QStringList found;
  for (QString name : {sim.link(), sim.device()}) {
    if (name.startsWith("/dev/")) name = name.mid(5);
    name = "LCK.." + name.replace('/', '_');
    for (const QString& dir : {QString("/var/lock"), QString("/run/lock"), QString("/tmp"), QString("/var/tmp"),
                               QDir::tempPath()}) {
      const QFileInfo lock(dir + "/" + name);
      if (lock.exists() && !found.contains(lock.canonicalFilePath())) found << lock.canonicalFilePath();
    }
  }
  return found;
}

bool GetTermios(const QString& device, termios* t) {
  const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = tcgetattr(fd, t) == 0;
  ::close(fd);
  return ok;
}

bool SetSpeed(const QString& device, speed_t speed) {
  const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = tcgetattr(fd, &t) == 0;
  cfsetspeed(&t, speed);
  ok = ok && tcsetattr(fd, TCSANOW, &t) == 0;
  ::close(fd);
  return ok;
}

int Probe(const QString& device) {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(KESTRIN_BIN_DIR "/kestrin_open_probe", {device, "19200,e,8,1"});
  if (!probe.waitForFinished(10000)) return -1;
  return probe.exitCode();
}

}  // namespace

class LinkE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // The reader answers only at its own baud rate; parity is not seen on a
  // pseudo-terminal.
  void SpeedMatching_data() {
    QTest::addColumn<int>("readerSpeed");
    QTest::addColumn<int>("toolSpeed");
    QTest::addColumn<bool>("answered");
    for (int i = 0; i < 12; ++i)
      QTest::addRow("%s", kestrin::BaudSpecs[i]) << i << i << true;
    QTest::newRow("reader 19200, tool 9600") << 5 << 3 << false;
    QTest::newRow("reader 115200, tool 57600") << 11 << 9 << false;
    QTest::newRow("reader 4800, tool 115200") << 0 << 10 << false;
    QTest::newRow("parity unseen") << 5 << 4 << true;
  }
  void SpeedMatching() {
    QFETCH(int, readerSpeed);
    QFETCH(int, toolSpeed);
    QFETCH(bool, answered);
    SimProcess sim({"--speed", QString::number(readerSpeed), "--serial", "E2E-0042", "--id", "42"});
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, kestrin::BaudSpecs[toolSpeed]));
    QCOMPARE(tool.transact("A00B"), answered);
    tool.link.ClosePort();
    if (answered) {
      QCOMPARE(tool.link.ReplyLength, 16);
      QCOMPARE(Field(tool.link.ReplyText, 3, 2), std::string("42"));
      QCOMPARE(Field(tool.link.ReplyText, 6, 8), std::string("E2E-0042"));
    }
    sim.stop();
    const QList<SimRx> rx = sim.received();
    QCOMPARE(rx.size(), 1);
    QCOMPARE(rx[0].command, QString("A00B"));
    QVERIFY(rx[0].checksumOk);
    QCOMPARE(rx[0].baud, QString(kestrin::BaudSpecs[toolSpeed]).split(',')[0].toInt());
    QCOMPARE(rx[0].outcome, QString(answered ? "answered" : "speed-mismatch"));
  }

  // The ack of a speed change comes at the old speed; then the reader listens
  // at the new one only.
  void SpeedChange() {
    SimProcess sim;
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    QVERIFY(tool.transact("A00E7"));
    QVERIFY(!tool.transact("A00B"));
    tool.link.ClosePort();
    QVERIFY(tool.link.OpenPort(1, "38400,e,8,1"));
    QVERIFY(tool.transact("A00B"));
    tool.link.ClosePort();
    sim.stop();
    QStringList outcomes;
    for (const SimRx& rx : sim.received()) outcomes << rx.command + " " + rx.outcome;
    QCOMPARE(outcomes, QStringList({"A00E7 answered", "A00B speed-mismatch", "A00B answered"}));
  }

  // Spoiled replies through the real device; the next exchange is clean again.
  void ReplyFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("minMs");
    QTest::newRow("split with gaps") << "split:4:20@A00B" << true << 60;
    // Late enough that the next exchange is over before the stale reply comes,
    // even on a loaded machine; nothing on the wire could tell it from an answer.
    QTest::newRow("late") << "late:1000@A00B" << false << 120;
    QTest::newRow("lower-case checksum") << "lower@A00B" << false << 0;
    QTest::newRow("stray byte before the LF") << "stray@A00B" << false << 120;
  }
  void ReplyFaults() {
    QFETCH(QString, fault);
    QFETCH(bool, accepted);
    QFETCH(int, minMs);
    SimProcess sim({"--fault", fault});
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    qint64 ms = 0;
    QCOMPARE(tool.transact("A00B", &ms), accepted);
    QVERIFY2(ms >= minMs, qPrintable(QString::number(ms)));
    if (accepted) QCOMPARE(tool.link.ReplyLength, 16);
    if (fault.startsWith("lower")) {
      // Only a checksum with a letter can be spoiled so.
      QCOMPARE(tool.link.ReplyLength, 16);
      QCOMPARE(QByteArray::fromStdString(Field(tool.link.ReplyText, 14, 2)), QByteArray("7a"));
    }
    QVERIFY(tool.transact("A00V"));
    QCOMPARE(Field(tool.link.ReplyText, 6, 8), std::string("01.85-01"));
    tool.link.ClosePort();
  }

  // The device goes away: the exchange ends at once, the port is closed and
  // nothing of it is left. When the simulator comes back on the same link, the
  // port opens again.
  void VanishedDevice_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("waitForExit");
    QTest::addColumn<bool>("serviceEvents");
    QTest::newRow("gone between exchanges") << "unplug:1:0" << true << false;
    QTest::newRow("gone at the next frame") << "unplug:1:60000" << false << false;
    QTest::newRow("gone while the window is serviced") << "unplug:1:0" << true << true;
  }
  void VanishedDevice() {
    QFETCH(QString, fault);
    QFETCH(bool, waitForExit);
    QFETCH(bool, serviceEvents);
    SimProcess sim({"--fault", fault});
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    QCOMPARE(DeviceDescriptors(sim.device()), 1);
    QVERIFY(tool.transact("A00B"));
    if (waitForExit) QVERIFY(sim.waitForExit());
    if (serviceEvents) {
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    qint64 ms = 0;
    QVERIFY(!tool.transact("A00V", &ms));
    const bool noticed = ms < 100 && !tool.link.portOpen() && tool.link.portLost();
    // A hang-up seen only by a read (it returns 0, end of file) comes from
    // QSerialPort as a read error: that too is a lost device.
    QVERIFY2(noticed, qPrintable(QString("%1 ms, open %2, lost %3")
                                     .arg(ms)
                                     .arg(tool.link.portOpen())
                                     .arg(tool.link.portLost())));
    QVERIFY(sim.waitForExit());
    tool.link.ClosePort();  // as every operation does
    QCOMPARE(DeviceDescriptors(sim.device()), 0);
    QCOMPARE(LockFiles(sim), QStringList());
    QVERIFY(!QFileInfo::exists(sim.link()));
    // The adapter comes back.
    QVERIFY(sim.start());
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    QVERIFY(tool.transact("A00V"));
    tool.link.ClosePort();
  }

  // Qt reports a read that would block as a resource error too: a healthy
  // device that reports one stays open and goes on answering.
  void SpuriousResourceErrorKeepsAWorkingPort() {
    SimProcess sim;
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    emit tool.port.serialPort().errorOccurred(QSerialPort::ResourceError);
    QVERIFY(tool.link.portOpen());
    QVERIFY(!tool.link.portLost());
    QVERIFY(tool.transact("A00B"));
    emit tool.port.serialPort().errorOccurred(QSerialPort::ReadError);
    QVERIFY(tool.transact("A00V"));
    QVERIFY(!tool.link.ClosePort());
  }

  void NoDescriptorLeak() {
    SimProcess sim;
    QVERIFY(sim.start());
    Tool tool(sim);
    const int fds = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
      QVERIFY(tool.link.OpenPort(1, kestrin::BaudSpecs[i % 12]));
      tool.link.ClosePort();
    }
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    QVERIFY(tool.transact("A00B"));
    tool.link.ClosePort();
    QCOMPARE(OpenDescriptors(), fds);
    QCOMPARE(LockFiles(sim), QStringList());
  }

  // While the tool holds the port nobody else opens it: not a second port of
  // this process, not another process.
  void ExclusiveOpen() {
    SimProcess sim;
    QVERIFY(sim.start());
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "19200,e,8,1"));
    QCOMPARE(LockFiles(sim).size(), 1);
    QtPort second;
    const kestrin::Result<void> refused = second.open(sim.link().toStdString(), "19200,e,8,1");
    QVERIFY(!refused);
    QCOMPARE(OpenErrorOf(refused.error()).kind, OpenError::Busy);
    QCOMPARE(Probe(sim.link()), 1);
    // The same device under its own name: the port is opened, and its lock
    // named, by the device's own path, so a second name does not get past
    // it (root passes TIOCEXCL, so the lock is what refuses).
    QCOMPARE(Probe(sim.device()), 1);
    QVERIFY(tool.transact("A00B"));  // the holder still talks to the reader
    tool.link.ClosePort();
    QCOMPARE(Probe(sim.link()), 0);
    QVERIFY(second.open(sim.link().toStdString(), "19200,e,8,1"));
    second.close();
  }

  // The line settings found at open are given back at close.
  void SettingsGivenBack() {
    SimProcess sim;
    QVERIFY(sim.start());
    QVERIFY(SetSpeed(sim.device(), B1200));
    termios before{}, during{}, after{};
    QVERIFY(GetTermios(sim.device(), &before));
    Tool tool(sim);
    QVERIFY(tool.link.OpenPort(1, "115200,n,8,1"));
    QVERIFY(GetTermios(sim.device(), &during));
    tool.link.ClosePort();
    QVERIFY(GetTermios(sim.device(), &after));
    QCOMPARE(cfgetospeed(&during), speed_t(B115200));
    QCOMPARE(cfgetospeed(&after), speed_t(B1200));
    QCOMPARE(cfgetispeed(&after), cfgetispeed(&before));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
  }
};

QTEST_GUILESS_MAIN(LinkE2eTest)
#include "link_e2e_test.moc"
