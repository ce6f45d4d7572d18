// The option files of scan --all --write-conf: names that cannot leave their
// folder, and values that a shell and systemd read alike.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/service_conf.h"

using kestrin::app::PortFind;
using kestrin::cli::OptionValue;
using kestrin::cli::ServiceConfFor;

namespace {

// What `. FILE` in a shell gives for V=value.
QString Sourced(const QTemporaryDir& dir, const std::string& assignment) {
  const QString file = dir.filePath("options.conf");
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "(cannot write)";
  f.write(QByteArray::fromStdString("V=" + assignment + "\n"));
  f.close();
  QProcess sh;
  sh.start("sh", {"-c", ". \"$1\" && printf '%s' \"$V\"", "sh", file});
  if (!sh.waitForFinished(10000) || sh.exitCode() != 0) return "(sh failed)";
  return QString::fromLatin1(sh.readAllStandardOutput());
}

PortFind Reader(const std::string& serial) {
  PortFind f;
  f.kind = PortFind::Found;
  f.port = 3;
  f.device = "/dev/ttyUSB2";
  f.index = 6;
  f.speed = "38400,n,8,1";
  f.id = "07";
  f.serial = serial;
  f.version = "01.85-01";
  return f;
}

}  // namespace

class ServiceConfTest : public QObject {
  Q_OBJECT
 private slots:
  // Every serial number gets a file and an instance of its own, named as its
  // topics and queue are; none leads out of the folder or means anything to
  // systemd.
  void EverySerialNumberNamesAFileAndAnInstance_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("instance");
    QTest::newRow("letters and digits") << "KT000001" << "KT000001";
    QTest::newRow("dash, underscore") << "A-1_b2" << "A-1_b2";
    QTest::newRow("a dot") << "A-1_b.2" << "__A-1_5fb_2e2";
    QTest::newRow("a way up") << "../../ab" << "___2e_2e_2f_2e_2e_2fab";
    QTest::newRow("a space") << "KT 00001" << "__KT_2000001";
    QTest::newRow("a backslash") << "KT\\x2001" << "__KT_5cx2001";
    QTest::newRow("a systemd specifier") << "KT%i0001" << "__KT_25i0001";
    QTest::newRow("empty") << "" << "__";
    QTest::newRow("a control byte") << "KT\x01" "00001" << "__KT_0100001";
  }
  void EverySerialNumberNamesAFileAndAnInstance() {
    QFETCH(QString, serial);
    QFETCH(QString, instance);
    const auto conf = ServiceConfFor(Reader(serial.toStdString()), {});
    QVERIFY2(conf.error.ok(), conf.error.message.c_str());
    QCOMPARE(QString::fromStdString(conf.instance), instance);
    QCOMPARE(QString::fromStdString(conf.fileName), "read-" + instance + ".conf");
    QVERIFY(QString::fromStdString(conf.text).contains("systemctl enable --now kestrin-read@" + instance + "\n"));
  }

  // Every value accepted reads back unchanged; the ones refused are those a
  // shell would expand or that systemd reads otherwise.
  void ValuesReadBackAsWritten_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("by-id path") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0" << true;
    QTest::newRow("broker URL") << "mqtts://gate1@[fd00::5]:8883/plant/hall2" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("spaces and a semicolon") << "/dev/my port;rm -rf x" << true;
    QTest::newRow("a tilde first") << "~/tty" << true;
    QTest::newRow("a hash first") << "#x" << true;
    QTest::newRow("glob") << "/dev/tty*" << true;
    QTest::newRow("a dollar") << "/dev/$HOME" << false;
    QTest::newRow("a back quote") << "`id`" << false;
    QTest::newRow("a single quote") << "it's" << false;
    QTest::newRow("a backslash") << "usb-My\\x20Adapter" << false;
    QTest::newRow("a newline") << "a\nKESTRIN_DEVICE=/dev/evil" << false;
  }
  void ValuesReadBackAsWritten() {
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    const auto written = OptionValue(value.toStdString());
    QCOMPARE(written.has_value(), accepted);
    QTemporaryDir dir;
    if (accepted) QCOMPARE(Sourced(dir, *written), value);
  }

  // The device by its by-id name where it has one that a file can carry,
  // otherwise as mapped; the speed found and the broker given.
  void DeviceByIdWhereItCan() {
    PortFind f = Reader("KT000001");
    f.byId = "/dev/serial/by-id/usb-FTDI_A6008isP-if00-port0";
    auto conf = ServiceConfFor(f, "mqtt://broker.site/site1");
    QVERIFY(conf.error.ok());
    QVERIFY(conf.text.find("\nKESTRIN_DEVICE=/dev/serial/by-id/usb-FTDI_A6008isP-if00-port0\n") != std::string::npos);
    QVERIFY(conf.text.find("\nKESTRIN_SPEED=38400,n,8,1\n") != std::string::npos);
    QVERIFY(conf.text.find("\nKESTRIN_MQTT_URL=mqtt://broker.site/site1\n") != std::string::npos);
    QVERIFY(conf.text.find("\nKESTRIN_MQTT_PASSWORD_FILE=\nKESTRIN_READ_OPTIONS=\n") != std::string::npos);
    f.byId = "/dev/serial/by-id/usb-My\\x20Adapter-if00";
    conf = ServiceConfFor(f, {});
    QVERIFY(conf.text.find("\nKESTRIN_DEVICE=/dev/ttyUSB2\n") != std::string::npos);
    QVERIFY(conf.text.find("\nKESTRIN_MQTT_URL=\n") != std::string::npos);
    // Bytes from the reader reach the comment only escaped: no line of theirs.
    f.version = "1\nKESTRIN_SPEED=4800";
    conf = ServiceConfFor(f, {});
    QVERIFY(conf.text.find("\nKESTRIN_SPEED=4800") == std::string::npos);
  }
};

QTEST_GUILESS_MAIN(ServiceConfTest)
#include "service_conf_test.moc"
