// Port numbers to devices: the [Ports] group, or the devices present.
#include <QtTest>
#include <QTemporaryDir>

#include "link/port_map.h"

using namespace kestrin::link;

class PortMapTest : public QObject {
  Q_OBJECT
 private slots:
  void PortsGroupIsTheWholeMap() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kestrin_Tools.conf");
    {
      QSettings s(path, QSettings::IniFormat);
      s.setValue("ScanCommNo", 3);
      s.setValue("Ports/COM1", "/tmp/kestrin-a");
      s.setValue("Ports/COM16", "/dev/ttyUSB7");
    }
    SystemPortMap map(path.toStdString());
    QCOMPARE(map.device(1).value_or(""), std::string("/tmp/kestrin-a"));
    QCOMPARE(map.device(16).value_or(""), std::string("/dev/ttyUSB7"));
    QVERIFY(!map.device(2));  // not in the group: does not open
    QVERIFY(!map.device(0));
    QVERIFY(!map.device(-1));
  }

  void DefaultOrderPutsUsbAdaptersFirst() {
    const std::vector<std::string> got = OrderDevices(
        {"/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB0"});
    QCOMPARE(got, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                            "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1"}));
  }

  void WithoutPortsGroupTheDevicesPresentAreNumbered() {
    QTemporaryDir dir;
    SystemPortMap map(dir.filePath("none.conf").toStdString());
    const std::vector<std::string> present = PresentDevices();
    for (size_t i = 0; i < present.size(); ++i) QCOMPARE(map.device(int(i) + 1).value_or(""), present[i]);
    QVERIFY(!map.device(int(present.size()) + 1));
  }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "port_map_test.moc"
