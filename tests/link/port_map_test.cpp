// Port numbers to devices: the [Ports] group, or the devices present.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "link/port_map.h"

using namespace kestrin::link;

namespace {

// Lists the tty device files of a folder, as the machine's lister does /dev.
DeviceLister FolderLister(const QString& folder) {
  // The list is read again on each call, so files added later are found at the next lookup.
  return [folder] {
    std::vector<std::string> paths;
    for (const QString& name : QDir(folder).entryList({"tty*"}, QDir::Files))
      paths.push_back(QDir(folder).filePath(name).toStdString());
    // Sorting the same way as the default lister lets the numbering be checked against the real
    // order.
    return OrderDevices(std::move(paths));
  };
}

}  // namespace

class PortMapTest : public QObject {
  Q_OBJECT
 private slots:
  // Once the group is present, its entries are the only ports. The lister's /dev/ttyUSB0 never
  // fills port 2, and numbers 0 and -1 find nothing.
  void PortsGroupIsTheWholeMap() {
    PortsGroup group;
    group.present = true;
    group.ports = {{1, "/tmp/kestrin-a"}, {16, "/dev/ttyUSB7"}};
    SystemPortMap map([group] { return group; }, [] { return std::vector<std::string>{"/dev/ttyUSB0"}; });
    QCOMPARE(map.device(1).value_or(""), std::string("/tmp/kestrin-a"));
    QCOMPARE(map.device(16).value_or(""), std::string("/dev/ttyUSB7"));
    QVERIFY(!map.device(2));  // not in the group: does not open
    QVERIFY(!map.device(0));
    QVERIFY(!map.device(-1));
  }

  // USB adapters come first, then ACM, then S. The trailing number is compared as a number, so
  // USB2 comes before USB10.
  void DefaultOrderPutsUsbAdaptersFirst() {
    const std::vector<std::string> got = OrderDevices(
        {"/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB0"});
    QCOMPARE(got, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                            "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1"}));
  }

  void WithoutPortsGroupTheDevicesPresentAreNumbered() {
    QTemporaryDir dev;
    for (const char* name : {"ttyS0", "ttyUSB10", "ttyACM0", "ttyUSB2"}) {
      QFile f(dev.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A default PortsGroup is not present, so ports are numbered 1, 2, … in the order the lister
    // gives.
    SystemPortMap map([] { return PortsGroup{}; }, FolderLister(dev.path()));
    const QStringList expected{"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0"};
    for (int n = 1; n <= 4; ++n)
      QCOMPARE(QString::fromStdString(map.device(n).value_or("")), dev.filePath(expected[n - 1]));
    QVERIFY(!map.device(5));
    // A newly plugged adapter counts at the next lookup and shifts the others.
    QFile f(dev.filePath("ttyUSB0"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(QString::fromStdString(map.device(1).value_or("")), dev.filePath("ttyUSB0"));
    QCOMPARE(QString::fromStdString(map.device(5).value_or("")), dev.filePath("ttyS0"));
  }

  // A group with an error maps no port at all, even while the lister has a device, and the result
  // carries the group's message unchanged.
  void UnreadableSettingsMapNothingAndSayWhy() {
    PortsGroup broken;
    broken.error = "the settings file cannot be read: Too many levels of symbolic links";
    SystemPortMap map([broken] { return broken; }, [] { return std::vector<std::string>{"/dev/ttyUSB0"}; });
    const kestrin::Result<std::string> device = map.device(1);
    QVERIFY(!device);
    QCOMPARE(device.error().message, broken.error);
  }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "port_map_test.moc"
