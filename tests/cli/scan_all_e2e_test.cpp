// kestrin scan --all end to end: the kestrin program against several
// kestrin-sim readers at once, one per mapped port, and the service option
// files it writes read back as the service reads them.
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include "e2e/sim_process.h"
#include "mqtt/broker.h"

namespace {

const char* const kSpecs[12] = {"4800,n,8,1",  "4800,e,8,1",  "9600,n,8,1",   "9600,e,8,1",
                                "19200,n,8,1", "19200,e,8,1", "38400,n,8,1",  "38400,e,8,1",
                                "57600,n,8,1", "57600,e,8,1", "115200,n,8,1", "115200,e,8,1"};
int Baud(int index) { return QString(kSpecs[index]).section(',', 0, 0).toInt(); }

// The settings a port is swept at: the stored one first, then the list's order.
QList<int> SweepOrder(int stored) {
  QList<int> order{stored};
  for (int i = 0; i < 12; ++i)
    if (i != stored) order << i;
  return order;
}

struct Outcome {
  int code = -1;
  QByteArray out, err;
  qint64 ms = 0;
};

Outcome Run(const QString& program, const QStringList& args, int timeoutMs = 120000) {
  QProcess p;
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  Outcome o;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return o;
  }
  o.ms = t.elapsed();
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = p.readAllStandardOutput();
  o.err = p.readAllStandardError();
  return o;
}

Outcome Kestrin(const QStringList& args) { return Run(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args); }

QString WriteConfig(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("Kestrin_Tools.conf");
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
  return path;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The frames one reader got match the sweep of its port, the stored setting
// first: two unanswered probes at each setting of another speed, then the
// probe answered (a second try if the first answer came late) and the version
// request answered; nothing else.
QString CheckSweepFrames(const QList<SimRx>& rx, int stored, int readerSpeed) {
  int i = 0;
  for (int index : SweepOrder(stored)) {
    if (Baud(index) == Baud(readerSpeed)) break;
    for (int k = 0; k < 2; ++k, ++i) {
      if (i >= rx.size()) return QString("frame %1 missing").arg(i);
      if (rx[i].command != "A00B" || rx[i].baud != Baud(index))
        return QString("frame %1: %2 at %3, expected A00B at %4").arg(i).arg(rx[i].command).arg(rx[i].baud).arg(Baud(index));
    }
  }
  int probes = 0, versions = 0;
  for (; i < rx.size(); ++i) {
    if (rx[i].baud != Baud(readerSpeed)) return QString("frame %1 at %2").arg(i).arg(rx[i].baud);
    if (rx[i].command == "A00B" && versions == 0) ++probes;
    else if (rx[i].command == "A00V") ++versions;
    else return QString("frame %1: %2").arg(i).arg(rx[i].command);
  }
  if (probes < 1 || probes > 2 || versions < 1 || versions > 3)
    return QString("%1 probes and %2 version requests at the reader's speed").arg(probes).arg(versions);
  if (rx.last().outcome != "answered") return "the last frame was not answered";
  return {};
}

// The variables of an option file as a shell reads it with `. FILE`.
QStringList SourcedValues(const QString& file) {
  const Outcome o = Run("sh", {"-c",
                               ". \"$1\" && printf '%s\\n' \"$KESTRIN_DEVICE\" \"$KESTRIN_SPEED\" \"$KESTRIN_MQTT_URL\" "
                               "\"[$KESTRIN_MQTT_PASSWORD_FILE]\" \"[$KESTRIN_READ_OPTIONS]\"",
                               "sh", file});
  if (o.code != 0) return {"sh failed: " + QString::fromLocal8Bit(o.err)};
  return QString::fromLocal8Bit(o.out).split('\n', Qt::SkipEmptyParts);
}

// The first and last frame a simulator got, in wall-clock milliseconds.
std::pair<qint64, qint64> FrameSpan(const SimProcess& sim, qint64 startedWallMs) {
  const QList<SimRx> rx = sim.received();
  if (rx.isEmpty()) return {0, 0};
  return {startedWallMs + rx.first().ms, startedWallMs + rx.last().ms};
}

}  // namespace

class ScanAllE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // Six readers at different speeds, a missing device, a silent port, a busy
  // one and a second name of a reader's device, all searched at once; an option file for each reader, and a
  // bridge started from one of them reads from its reader.
  void EveryReaderFoundAtOnceWithItsServiceFile() {
    struct Reader {
      int speed;
      QString serial, id;
      int expected;  // the setting it is found at (parity is not seen on a pseudo-terminal)
    };
    const int stored = 7;
    const QList<Reader> readers = {{0, "KTSCAN01", "11", 0}, {3, "KTSCAN02", "12", 2}, {5, "KTSCAN03", "13", 4},
                                   {7, "KTSCAN04", "14", 7}, {9, "KTSCAN05", "15", 8}, {11, "../../ab", "16", 10}};
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<qint64> started;
    QByteArray ports;
    for (int i = 0; i < readers.size(); ++i) {
      sims.push_back(std::make_unique<SimProcess>(QStringList{"--speed", QString::number(readers[i].speed), "--serial",
                                                               readers[i].serial, "--id", readers[i].id}));
      QVERIFY(sims.back()->start());
      started.push_back(QDateTime::currentMSecsSinceEpoch());
      ports += QString("COM%1=%2\n").arg(i + 1).arg(sims.back()->link()).toUtf8();
    }
    SimProcess silent({"--fault", "silent"});
    QVERIFY(silent.start());
    const qint64 silentStarted = QDateTime::currentMSecsSinceEpoch();
    SimProcess held;
    QVERIFY(held.start());
    QProcess holder;
    holder.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin_open_probe"), {held.device(), "19200,e,8,1", "hold"});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("opened"));
    ports += "COM7=/nonexistent/kestrin-tty\nCOM8=" + silent.link().toUtf8() + "\nCOM9=" + held.link().toUtf8() +
             "\nCOM10=" + sims[0]->device().toUtf8() + "\n";

    QTemporaryDir dir;
    const QString config = WriteConfig(dir, "[General]\nScanCommNo=0\nScanBaudRate=\"38400,e,8,1\"\nScanBaudRateNo=" +
                                                QByteArray::number(stored) + "\n\n[Ports]\n" + ports);
    const QByteArray settingsBefore = ReadFile(config);
    QTemporaryDir confDir;
    QFile kept(confDir.filePath("read-KTSCAN03.conf"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("# an operator's own file\n");
    kept.close();
    // A serial number that would lead out of the folder, were it the name.
    QVERIFY(QDir(confDir.path()).mkdir("read-.."));
    Broker broker;
    QVERIFY(broker.start());
    const QString url = broker.url("site1");

    const Outcome o =
        Kestrin({"scan", "--all", "--config", config, "--json", "--write-conf", confDir.path(), "--mqtt", url});
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY2(o.code == 0, o.err.constData());

    // The list: one object per port, in port order.
    const QJsonArray list = QJsonDocument::fromJson(o.out).array();
    QCOMPARE(list.size(), 10);
    for (int i = 0; i < readers.size(); ++i) {
      const QJsonObject f = list[i].toObject();
      QCOMPARE(f["port"].toInt(), i + 1);
      QCOMPARE(f["state"].toString(), QString("found"));
      QCOMPARE(f["device"].toString(), sims[size_t(i)]->link());
      QCOMPARE(f["speed"].toString(), QString(kSpecs[readers[i].expected]));
      QCOMPARE(f["serial"].toString(), readers[i].serial);
      QCOMPARE(f["id"].toString(), readers[i].id);
      QCOMPARE(f["version"].toString(), QString("01.85-01"));
      const QString wire = CheckSweepFrames(sims[size_t(i)]->received(), stored, readers[i].speed);
      QVERIFY2(wire.isEmpty(), qPrintable(QString("COM%1: %2").arg(i + 1).arg(wire)));
    }
    QCOMPARE(list[6].toObject()["state"].toString(), QString("missing"));
    QCOMPARE(list[7].toObject()["state"].toString(), QString("no reader"));
    QCOMPARE(list[8].toObject()["state"].toString(), QString("busy"));
    QVERIFY(!list[8].toObject()["reason"].toString().isEmpty());
    QVERIFY(held.received().isEmpty());
    // COM1's device by its other name is swept once, as COM1.
    QCOMPARE(list[9].toObject()["state"].toString(), QString("same device"));
    QCOMPARE(list[9].toObject()["reason"].toString(), QString("the device of COM1"));
    // The silent port heard the whole sweep: two probes at each of the twelve.
    QList<int> bauds;
    for (int index : SweepOrder(stored)) bauds << Baud(index) << Baud(index);
    QList<int> heard;
    for (const SimRx& rx : silent.received()) {
      QCOMPARE(rx.command, QString("A00B"));
      heard << rx.baud;
    }
    QCOMPARE(heard, bauds);
    // Side by side: the longest sweeps began together, not one after the other.
    const auto silentSpan = FrameSpan(silent, silentStarted);
    const auto lastSpan = FrameSpan(*sims.back(), started.back());
    QVERIFY2(qAbs(silentSpan.first - lastSpan.first) < 2000,
             qPrintable(QString("sweeps began %1 ms apart").arg(silentSpan.first - lastSpan.first)));
    QVERIFY2(silentSpan.second > lastSpan.first && lastSpan.second > silentSpan.first, "the sweeps did not overlap");
    // Six readers: the settings are left alone.
    QCOMPARE(ReadFile(config), settingsBefore);

    // The option files: new ones written, the operator's left alone, and a
    // serial number that is no file name under its escaped name, in the folder.
    QCOMPARE(ReadFile(kept.fileName()), QByteArray("# an operator's own file\n"));
    QVERIFY2(o.err.contains("skipped " + kept.fileName().toUtf8()), o.err.constData());
    QCOMPARE(QDir(confDir.path()).entryList(QDir::Files, QDir::Name),
             QStringList({"read-KTSCAN01.conf", "read-KTSCAN02.conf", "read-KTSCAN03.conf", "read-KTSCAN04.conf",
                          "read-KTSCAN05.conf", "read-___2e_2e_2f_2e_2e_2fab.conf"}));
    QVERIFY2(o.err.contains("systemctl enable --now kestrin-read@___2e_2e_2f_2e_2e_2fab\n"), o.err.constData());
    for (const QString serial : {"KTSCAN01", "KTSCAN02", "KTSCAN04", "KTSCAN05"}) {
      QVERIFY2(o.err.contains(("systemctl enable --now kestrin-read@" + serial + "\n").toUtf8()), o.err.constData());
      const int i = serial.right(1).toInt() - 1;
      QCOMPARE(SourcedValues(confDir.filePath(QString("read-%1.conf").arg(serial))),
               QStringList({sims[size_t(i)]->link(), kSpecs[readers[i].expected], url, "[]", "[]"}));
    }
    QVERIFY(!o.err.contains("kestrin-read@KTSCAN03"));

    // The service's command line from one file reads from its reader and
    // publishes to the broker.
    const Outcome bridge = Run("sh", {"-c",
                                      ". \"$1\" && exec \"$2\" read --device \"$KESTRIN_DEVICE\" --speed "
                                      "\"$KESTRIN_SPEED\" --format jsonl --mqtt \"$KESTRIN_MQTT_URL\" "
                                      "--mqtt-password-file \"$KESTRIN_MQTT_PASSWORD_FILE\" $KESTRIN_READ_OPTIONS "
                                      "--count 1",
                                      "sh", confDir.filePath("read-KTSCAN01.conf"), KESTRIN_BIN_DIR "/kestrin"},
                               60000);
    QVERIFY2(bridge.code == 0, bridge.err.constData());
    QCOMPARE(QJsonDocument::fromJson(bridge.out).object()["tag"].toString(), QString("0012D687"));
    QVERIFY2(bridge.err.contains("1 acknowledged"), bridge.err.constData());
    QCOMPARE(sims[0]->received().last().command, QString("A00F"));
  }

  // What is stored and the exit code, by what the ports hold.
  void ExitCodeAndStoredPlaceFollowTheFinds_data() {
    QTest::addColumn<QStringList>("simArgs");  // empty: COM1 maps to a missing device
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");  // COM1's line after the device
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("readOnly");  // the settings file cannot be written
    QTest::addColumn<QString>("said");   // the summary's end on standard error
    const QString found = "found\tspeed 38400,n,8,1\tid 01\tserial KT000001\tversion 01.85-01";
    QTest::newRow("one reader: stored") << QStringList{"--speed", "6"} << QStringList{} << 0 << found << true << false
                                        << "; stored where it was found";
    QTest::newRow("one reader, --no-save") << QStringList{"--speed", "6"} << QStringList{"--no-save"} << 0 << found
                                           << false << false << " s";
    QTest::newRow("one reader, settings read-only")
        << QStringList{"--speed", "6"} << QStringList{} << 0 << found << false << true
        << "; not stored: the settings file %1 cannot be written";
    QTest::newRow("no reader: 4") << QStringList{"--fault", "silent"} << QStringList{} << 4 << "no reader" << false
                                  << false << " s";
    QTest::newRow("no version: 4") << QStringList{"--speed", "6", "--fault", "silent@A00V"} << QStringList{} << 4
                                   << "no version\tspeed 38400,n,8,1\tid 01\tserial KT000001" << false << false
                                   << " s";
    QTest::newRow("no port opens: 3") << QStringList{} << QStringList{} << 3 << "missing\tNo such file or directory"
                                      << false << false << " s";
  }
  void ExitCodeAndStoredPlaceFollowTheFinds() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(bool, stored);
    QFETCH(bool, readOnly);
    QFETCH(QString, said);
    SimProcess sim(simArgs);
    if (!simArgs.isEmpty()) QVERIFY(sim.start());
    const QString device = simArgs.isEmpty() ? "/nonexistent/kestrin-tty" : sim.link();
    QTemporaryDir dir;
    const QString config = WriteConfig(dir, "[General]\nScanCommNo=0\n\n[Ports]\nCOM1=" + device.toUtf8() + "\n");
    if (readOnly) QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = ReadFile(config);
    const Outcome o = Kestrin(QStringList{"scan", "--all", "--config", config, "--speed", "38400,n,8,1"} + extra);
    QCOMPARE(o.code, code);
    QCOMPARE(QString::fromUtf8(o.out), "COM1\t" + device + "\t" + line + "\n");
    QVERIFY2(o.err.endsWith((said.contains("%1") ? said.arg(config) : said).toUtf8() + "\n"), o.err.constData());
    if (stored) {
      QVERIFY2(ReadFile(config).contains("ScanCommNo=1") && ReadFile(config).contains("ScanBaudRateNo=6"),
               ReadFile(config).constData());
    } else {
      QCOMPARE(ReadFile(config), before);
    }
  }

  // A serial number ending in a backslash: escaped once in the result and
  // once in any message about its option file, in text and in JSON alike.
  void SerialNumberIsEscapedOnceEverywhere() {
    SimProcess sim({"--serial", "KT00001\\"});
    QVERIFY(sim.start());
    QTemporaryDir dir, confDir;
    const QString config = WriteConfig(dir, "[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
    const QStringList args{"scan", "--all", "--no-save", "--config", config, "--write-conf", confDir.path()};
    const QByteArray once = "KT00001\\\\", twice = once + "\\\\";  // the backslash doubled, or twice
    Outcome o = Kestrin(args);
    QCOMPARE(o.code, 0);
    QVERIFY2(o.out.contains("\tserial " + once + "\t"), o.out.constData());
    QVERIFY2(!o.err.contains(twice), o.err.constData());
    QTemporaryDir jsonConfDir;
    o = Kestrin(QStringList{"scan", "--all", "--no-save", "--config", config, "--write-conf", jsonConfDir.path(),
                            "--json"});
    QCOMPARE(o.code, 0);
    const QJsonObject f = QJsonDocument::fromJson(o.out).array()[0].toObject();
    QCOMPARE(f["serial"].toString(), QString::fromUtf8(once));
    QVERIFY2(!f["conf_error"].toString().toUtf8().contains(twice), o.out.constData());
    QVERIFY2(!o.err.contains(twice), o.err.constData());
  }

  // Mistakes in the command line: exit 2 and nothing on the wire.
  void UsageErrorsSendNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--write-conf without --all") << QStringList{"--write-conf", "/tmp"};
    QTest::newRow("--all with --port") << QStringList{"--all", "--port", "1"};
    QTest::newRow("--mqtt without --write-conf") << QStringList{"--all", "--mqtt", "mqtt://broker/site"};
    QTest::newRow("a password in the URL") << QStringList{"--all", "--write-conf", "/tmp", "--mqtt",
                                                         "mqtt://gw:secret@broker/site"};
    QTest::newRow("a malformed URL") << QStringList{"--all", "--write-conf", "/tmp", "--mqtt", "http://broker/site"};
    QTest::newRow("no such folder") << QStringList{"--all", "--write-conf", "/nonexistent/kestrin-conf"};
  }
  void UsageErrorsSendNothing() {
    QFETCH(QStringList, args);
    SimProcess sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString config = WriteConfig(dir, "[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
    const Outcome o = Kestrin(QStringList{"scan", "--config", config} + args);
    QCOMPARE(o.code, 2);
    QVERIFY(!o.err.contains("secret"));
    QVERIFY(sim.received().isEmpty());
  }

  // An option folder where another user could put a link in a file's place:
  // refused with exit 3 before the scan, nothing written where it points.
  void WriteConfRefusesAFolderOthersCouldSteer_data() {
    QTest::addColumn<QString>("setup");  // shell commands in a private folder; the option folder is conf
    QTest::newRow("a link to a folder") << "mkdir -m 755 real && ln -s real conf";
    QTest::newRow("writable by all") << "mkdir -m 755 conf && chmod 777 conf";
    QTest::newRow("writable by the group") << "mkdir -m 755 conf && chmod 775 conf";
  }
  void WriteConfRefusesAFolderOthersCouldSteer() {
    QFETCH(QString, setup);
    SimProcess sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QProcess sh;
    sh.setWorkingDirectory(dir.path());
    sh.start("sh", {"-ec", setup});
    QVERIFY(sh.waitForFinished() && sh.exitCode() == 0);
    const QString config = WriteConfig(dir, "[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
    const Outcome o = Kestrin({"scan", "--config", config, "--all", "--write-conf", dir.filePath("conf")});
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("--write-conf: refusing the folder"), o.err.constData());
    QVERIFY(sim.received().isEmpty());
    QVERIFY(QDir(dir.filePath("conf")).entryList(QDir::Files).isEmpty());
  }
};

QTEST_GUILESS_MAIN(ScanAllE2eTest)
#include "scan_all_e2e_test.moc"
