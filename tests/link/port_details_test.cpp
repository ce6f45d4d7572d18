// Port details against pseudo-terminals: the state of each port of the map,
// found without a byte sent and without the line settings touched.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "link/port_details.h"
#include "link/qt_port.h"

using namespace kestrin::link;

namespace {

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool bytesWaiting() const {
    pollfd p{master, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

SystemPortMap MapOf(std::map<int, std::string> ports) {
  return SystemPortMap([ports] {
    PortsGroup g;
    g.present = true;
    g.ports = ports;
    return g;
  });
}

}  // namespace

class PortDetailsTest : public QObject {
  Q_OBJECT
 private slots:
  void statesOfTheMappedPorts() {
    Pty a, b;
    QVERIFY(!a.path.empty() && !b.path.empty());
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyKestrin");
    QVERIFY(QFile::link(QString::fromStdString(b.path), link));
    termios before{};
    QVERIFY(::tcgetattr(a.slave, &before) == 0);

    SystemPortMap map =
        MapOf({{1, a.path}, {2, "/dev/ttyKestrinNone"}, {3, link.toStdString()}, {17, a.path}});
    std::vector<PortDetails> ports = ListPorts(map);
    QCOMPARE(ports.size(), size_t(3));  // COM1 to COM16 only
    QCOMPARE(ports[0].number, 1);
    QCOMPARE(ports[0].state, PortDetails::Free);
    QVERIFY(ports[0].reason.empty());
    QCOMPARE(ports[1].state, PortDetails::Missing);
    QVERIFY(!ports[1].reason.empty());
    QCOMPARE(ports[2].device, link.toStdString());  // as the map names it
    QCOMPARE(ports[2].state, PortDetails::Free);
    QCOMPARE(StateWord(ports[1].state), "missing");

    // Nothing was sent, and the line kept its settings.
    QVERIFY(!a.bytesWaiting() && !b.bytesWaiting());
    termios after{};
    QVERIFY(::tcgetattr(a.slave, &after) == 0);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));

    // A port this program's link holds is busy, by any of its names.
    QtPort held;
    QVERIFY(held.open(link.toStdString(), "19200,n,8,1"));
    ports = ListPorts(map);
    QCOMPARE(ports[2].state, PortDetails::Busy);
    QVERIFY(!ports[2].reason.empty());
    QCOMPARE(ports[0].state, PortDetails::Free);
    held.close();
    QCOMPARE(ListPorts(map)[2].state, PortDetails::Free);
  }

  // Whatever is no terminal is not a serial port, though it may open: every
  // command on it would fail. A path with a NUL byte is not looked at (the
  // system would see the path up to it: here a terminal), and says so.
  void whatIsNoTerminalIsNotASerialPort() {
    Pty a;
    QVERIFY(!a.path.empty());
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString(), file = dir.filePath("file").toStdString();
    QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
    QFile regular(QString::fromStdString(file));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    SystemPortMap map = MapOf({{1, "/dev/null"},
                               {2, "/dev/zero"},
                               {3, fifo},
                               {4, file},
                               {5, dir.path().toStdString()},
                               {6, a.path + std::string(1, '\0') + "x"},
                               {7, a.path}});
    const std::vector<PortDetails> ports = ListPorts(map);
    QCOMPARE(ports.size(), size_t(7));
    for (size_t i = 0; i < 5; ++i) {
      QVERIFY2(ports[i].state == PortDetails::NotSerial, ports[i].device.c_str());
      QVERIFY(!ports[i].reason.empty());
    }
    QCOMPARE(StateWord(ports[0].state), "not-serial");
    QCOMPARE(ports[5].state, PortDetails::NulInPath);
    QCOMPARE(StateWord(ports[5].state), "nul-in-path");
    QCOMPARE(ports[5].reason, std::string("the device path holds a NUL byte"));
    QCOMPARE(ports[6].state, PortDetails::Free);
  }
};

QTEST_GUILESS_MAIN(PortDetailsTest)
#include "port_details_test.moc"
