// The command line end to end: build/bin/kestrin as a process against
// kestrin-sim, with a private settings file whose [Ports] group maps COM1 to
// the simulator.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "e2e/sim_process.h"

namespace {

// Holds what one run of the program left behind. `code` stays -1 when the run timed out or did not
// exit normally, so a check for a real exit code fails instead of matching by chance.
struct Outcome {
  int code = -1;
  QByteArray out, err;
  // QJsonDocument::fromJson gives a null document for text that does not parse, and its object()
  // is empty. Checks that read `ok` with toBool(true) therefore fail on garbled output instead of
  // passing.
  QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
  // Splits at newlines and drops the piece after the last one. "a\nb\n" splits into "a", "b", ""
  // and keeps two pieces. A final line without its newline is dropped too, so only finished lines
  // are ever compared.
  QList<QByteArray> lines() const { return out.split('\n').mid(0, out.count('\n')); }
};

// A settings file in a private folder.
class Config {
 public:
  // Writes the settings text into a fresh temporary folder, so tests never share a settings file.
  // If the file cannot be opened, nothing is written and the program under test finds no file at
  // that path.
  explicit Config(const QByteArray& text) {
    QFile f(path());
    if (f.open(QIODevice::WriteOnly)) f.write(text);
  }
  // The name is fixed, but each Config has its own folder, so two Config objects never collide.
  QString path() const { return dir_.filePath("Kestrin_Tools.conf"); }
  // Gives an empty array when the file cannot be read. Tests compare it before and after a run to
  // prove that the program did or did not write the file.
  QByteArray text() const {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  // The folder and the file in it are removed when the Config is destroyed, so the file lives only
  // as long as the object.
  QTemporaryDir dir_;
};

// Builds the settings text that maps COM1 to the simulator's link. With the default it gives
// "[General]\nScanCommNo=1\n\n[Ports]\nCOM1=<link>\n". A caller's `general` text must end in its
// own newline. OneShotCommands later looks for the default's "ScanCommNo=1\n" unchanged.
QByteArray Mapped(const SimProcess& sim, const QByteArray& general = "ScanCommNo=1\n") {
  return "[General]\n" + general + "\n[Ports]\nCOM1=" + sim.link().toUtf8() + "\n";
}

// Starts the program from the build's binary folder without waiting for it. Callers wait, read the
// output and send signals themselves.
void Start(QProcess& p, const QStringList& args) {
  p.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
}

// Runs the program to its end and collects both streams. The default of 20 s bounds a run that
// hangs. ReadEvents passes 40 s because it lets the program read for up to 30 s.
Outcome Kestrin(const QStringList& args, int timeoutMs = 20000) {
  QProcess p;
  Start(p, args);
  Outcome o;
  // On a time-out the process is killed and reaped, and an Outcome with code -1 and empty output
  // is returned, so every later check of that run fails.
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return o;
  }
  // A crash counts as -1, not as the exit code Qt reports for it.
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = p.readAllStandardOutput();
  o.err = p.readAllStandardError();
  return o;
}

// A scene file for kestrin-sim --scene in `dir`.
QString SceneFile(const QTemporaryDir& dir, const QByteArray& text) {
  // The file name is fixed, so a second scene written into the same folder replaces the first. The
  // name is returned even if the write failed; kestrin-sim then meets a missing or empty scene.
  QFile f(dir.filePath("scene"));
  if (f.open(QIODevice::WriteOnly)) f.write(text);
  return f.fileName();
}

// The commands the simulator received, in order of arrival. Tests count entries such as "A00F" to
// learn how many polls went out.
QStringList Commands(const SimProcess& sim) {
  QStringList out;
  for (const SimRx& rx : sim.received()) out << rx.command;
  return out;
}

// Reads standard output until a line matches, or the time is up.
bool WaitForLine(QProcess& p, QByteArray* seen, const QByteArray& needle, int ms = 8000) {
  // The timer bounds the whole wait, not each read.
  QElapsedTimer t;
  t.start();
  // Searches all the output gathered so far, so a needle split across two reads is still found.
  // Output read before the call, passed in `seen`, counts too.
  while (!seen->contains(needle)) {
    // The time is checked before each 100 ms wait, so the call can return up to one wait after
    // `ms`.
    if (t.elapsed() > ms) return false;
    p.waitForReadyRead(100);
    *seen += p.readAllStandardOutput();
  }
  return true;
}

}  // namespace

// Each test starts its own simulator process and its own settings file. Only the usage-error table
// shares one simulator, kept in the members below.
class CliE2eTest : public QObject {
  Q_OBJECT
 private slots:
  // Each one-shot command: its JSON object, the frame the reader got, exit 0.
  void OneShotCommands_data() {
    QTest::addColumn<QStringList>("args");
    // The probe is sent first in every run, so the test checks that this frame is among those
    // received, not that it is the only one.
    QTest::addColumn<QString>("frame");  // the command after the probe
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("info") << QStringList{"info"} << "A00V" << "serial" << QVariant("KT000042");
    // The expected frame carries the simulator's serial KT000042 followed by the new id as two
    // digits, "07".
    QTest::newRow("set id") << QStringList{"set", "id", "7"} << "A00CKT00004207" << "value" << QVariant(7);
    QTest::newRow("set speed") << QStringList{"set", "speed", "38400,n,8,1"} << "A00E6" << "value"
                               << QVariant("38400,n,8,1");
    QTest::newRow("set gain") << QStringList{"set", "gain", "3"} << "A00W1C01BF" << "value" << QVariant(3);
    // In the register rows the value appears in the frame as two hex digits: 49 as 31, 255 as FF
    // and 0 as 00.
    QTest::newRow("set address") << QStringList{"set", "address", "49"} << "A00W060131" << "value" << QVariant(49);
    QTest::newRow("set frequency") << QStringList{"set", "frequency", "255"} << "A00W0F01FF" << "value"
                                   << QVariant(255);
    QTest::newRow("set channel") << QStringList{"set", "channel", "0"} << "A00W0B0100" << "value" << QVariant(0);
    QTest::newRow("set rssi") << QStringList{"set", "rssi", "49"} << "A00O31" << "value" << QVariant(49);
    // The first exciter value is padded to four digits: 123 and 4567 give the frame's 01234567.
    QTest::newRow("set exciter") << QStringList{"set", "exciter", "123", "4567"} << "A00P01234567" << "exciter2"
                                 << QVariant(4567);
    // The expected values are the ones a freshly started simulator reports: rssi 0 and exciter1
    // "0000".
    QTest::newRow("get rssi") << QStringList{"get", "rssi"} << "A00O" << "rssi" << QVariant(0);
    QTest::newRow("get exciter") << QStringList{"get", "exciter"} << "A00P" << "exciter1" << QVariant("0000");
    QTest::newRow("reset") << QStringList{"reset"} << "A00HR" << "ok" << QVariant(true);
    QTest::newRow("factory") << QStringList{"factory"} << "A00X5A" << "ok" << QVariant(true);
  }
  // Runs one command with --json against a fresh simulator. It then checks the shared fields of
  // the result object, the one field that row names, the frame on the wire, and that the settings
  // file is left as written.
  void OneShotCommands() {
    QFETCH(QStringList, args);
    QFETCH(QString, frame);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    SimProcess sim({"--serial", "KT000042", "--id", "09"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const Outcome o = Kestrin(args + QStringList{"--config", config.path(), "--json"});
    QCOMPARE(o.code, 0);
    const QJsonObject json = o.json();
    QCOMPARE(json["ok"].toBool(), true);
    // `command` echoes the command words: "set" and "get" keep two words ("set gain 3" gives "set
    // gain"), and every other command keeps one ("info").
    QCOMPARE(json["command"].toString(), args.mid(0, args[0] == "set" || args[0] == "get" ? 2 : 1).join(' '));
    QCOMPARE(json["port"].toInt(), 1);
    QCOMPARE(json["device"].toString(), sim.link());
    // No --speed was given and the settings name no speed, so the run reports 19200,e,8,1, the
    // speed TraceLines also sees the port opened at.
    QCOMPARE(json["speed"].toString(), QString("19200,e,8,1"));
    QCOMPARE(json[key].toVariant(), value);
    const QStringList got = Commands(sim);
    QVERIFY2(got.contains(frame), qPrintable(got.join(' ')));
    // Counts newlines: the JSON result must be a single line.
    QCOMPARE(o.out.count('\n'), 1);  // one object, one line
    QVERIFY(config.text().contains("ScanCommNo=1\n"));  // one-shot commands store nothing
  }

  // Plain output: the values, one per line; the reader's version as it sent it.
  void InfoAndGetInPlainText() {
    // No --serial is given, so the serial in the output is the simulator's own KT000001. The
    // version must come back exactly as given to the simulator.
    SimProcess sim({"--id", "42", "--version", "02.00-07"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    Outcome o = Kestrin({"info", "--config", config.path()});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.out, QByteArray("id 42\nserial KT000001\nversion 02.00-07\n"));
    // This set and the get below go to the same simulator process, so the get reads back what the
    // set stored.
    QVERIFY(Kestrin({"set", "exciter", "12", "3456", "--config", config.path()}).code == 0);
    o = Kestrin({"get", "exciter", "--config", config.path(), "--quiet"});
    QCOMPARE(o.code, 0);
    // Plain text prints both exciter values padded to four digits and separated by a space: 12
    // becomes 0012.
    QCOMPARE(o.out, QByteArray("0012 3456\n"));
    // With --quiet nothing at all goes to standard error on success.
    QCOMPARE(o.err, QByteArray());
  }

  // --trace: one line per exchange on standard error; standard output keeps
  // the result alone.
  void TraceLines() {
    SimProcess sim;
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const Outcome o = Kestrin({"set", "gain", "7", "--config", config.path(), "--trace"});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.out, QByteArray("gain level set to 7\n"));
    // A trace line has an offset in ms, the port, the device, the bytes sent in hex with the same
    // frame quoted after them, the reply in the same two forms, the outcome word and the duration.
    // The hex 09 … 0D must be the quoted "\tA00B0A\r". MultilineOption lets ^ and $ match at each
    // line of standard error.
    const QRegularExpression probe(
        "^\\+ *\\d+ ms COM1 \\S+ sent 09 41 30 30 42 30 41 0D \"\\\\tA00B0A\\\\r\" recv 0A (\\S\\S )+0D \"\\\\n.*\\\\r\" ok \\d+ ms$",
        QRegularExpression::MultilineOption);
    QVERIFY2(probe.match(o.err).hasMatch(), o.err.constData());
    // The trace also records the port being opened at its speed and closed.
    QVERIFY2(o.err.contains(" open 19200,e,8,1\n") && o.err.contains(" close\n"), o.err.constData());
  }

  void ScanStoresTheFindUnlessTold_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("stores") << true;
    QTest::newRow("--no-save") << false;
  }
  // Scans with a given speed for a simulator started with speed index 7 and id 05. The found port,
  // speed, id and version must be reported either way. The settings must change only when saving
  // is allowed.
  void ScanStoresTheFindUnlessTold() {
    QFETCH(bool, save);
    SimProcess sim({"--speed", "7", "--id", "05"});
    QVERIFY(sim.start());
    Config config(Mapped(sim, "ScanCommNo=0\n"));
    const QByteArray before = config.text();
    QStringList args{"scan", "--config", config.path(), "--json", "--speed", "38400,e,8,1"};
    if (!save) args << "--no-save";
    const Outcome o = Kestrin(args);
    QCOMPARE(o.code, 0);
    const QJsonObject json = o.json();
    QCOMPARE(json["ok"].toBool(), true);
    QCOMPARE(json["port"].toInt(), 1);
    QCOMPARE(json["speed"].toString(), QString("38400,e,8,1"));
    QCOMPARE(json["id"].toString(), QString("05"));
    // "01.85-01" is the version kestrin-sim reports when it is started without --version.
    QCOMPARE(json["version"].toString(), QString("01.85-01"));
    if (save) {
      // A stored scan writes the port number, the speed index the simulator was started with, and
      // the port map.
      QVERIFY2(config.text().contains("ScanCommNo=1") && config.text().contains("ScanBaudRateNo=7") &&
                   config.text().contains("[Ports]"),
               config.text().constData());
    } else {
      // With --no-save the file must stay byte for byte as written.
      QCOMPARE(config.text(), before);
    }
  }

  // Nowhere to find a reader: exit 4 and why on standard error.
  void ScanFindsNothing() {
    // COM1 maps to a path that does not exist, so the scan has no port to open.
    Config config("[Ports]\nCOM1=/nonexistent/kestrin-tty\n");
    const Outcome o = Kestrin({"scan", "--config", config.path(), "--json"});
    QCOMPARE(o.code, 4);
    // Even on failure the JSON object goes to standard output, with ok false.
    QCOMPARE(o.json()["ok"].toBool(), false);
    QVERIFY2(o.err.contains("kestrin: could not find a reader: no reader answered on any port") &&
                 o.err.contains("COM1 (/nonexistent/kestrin-tty): no such device"),
             o.err.constData());
  }

  // Ports that do not open: exit 3, the reason on standard error, nothing on
  // the wire.
  void PortsThatDoNotOpen() {
    // Two ways a port fails to open: a port number with no mapping, and a device held open by
    // another process. Each must exit 3 without a byte reaching the simulator.
    SimProcess sim;
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    // COM9 is not in the settings, so the run must stop before opening anything.
    Outcome o = Kestrin({"info", "--config", config.path(), "--port", "9", "--json"});
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("COM9: no device for this port number"), o.err.constData());
    QCOMPARE(o.json()["ok"].toBool(), false);

    // kestrin_open_probe opens the simulator's device at the given speed and keeps it open. Its
    // first output line "opened" tells the test that the device is held before the program runs.
    QProcess holder;
    holder.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin_open_probe"), {sim.device(), "19200,e,8,1", "hold"});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("opened"));
    o = Kestrin({"set", "gain", "3", "--config", config.path()});
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("busy"), o.err.constData());
    o = Kestrin({"read", "--config", config.path(), "--count", "1"});
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("busy"), o.err.constData());
    // Closing the holder's standard input ends it; the test waits until it has exited.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    // None of the three runs may have sent a frame: neither the unmapped port nor the held one.
    QVERIFY(sim.received().isEmpty());

  }

  // A device given by path has no port number: the message names the device
  // alone.
  void DeviceThatDoesNotOpenIsNamedAlone_data() {
    // info and read exit 3 when their device does not open. scan exits 4, as it does when no
    // reader answers.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("info") << QStringList{"info"} << 3;
    QTest::newRow("read") << QStringList{"read", "--count", "1"} << 3;
    QTest::newRow("scan") << QStringList{"scan"} << 4;
  }
  void DeviceThatDoesNotOpenIsNamedAlone() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    // An empty settings file: the device comes from --device alone.
    Config config("");
    const Outcome o = Kestrin(args + QStringList{"--config", config.path(), "--device", "/nonexistent/kestrin-tty"});
    QCOMPARE(o.code, code);
    // The message must name the path after a colon and must not mention a COM port anywhere.
    QVERIFY2(o.err.contains(": /nonexistent/kestrin-tty: no such device") && !o.err.contains("COM"),
             o.err.constData());
  }

  // A reader that answers the probe but not the command, or not the version
  // request: exit 1 and one sentence that says what failed, where, and what
  // to try, the same on standard error and in the JSON.
  void ReaderThatStopsAnsweringIsToldInOneSentence_data() {
    QTest::addColumn<QStringList>("args");
    // Each row's fault names the command the test expects to go unanswered: A00W for the register
    // write, A00V for the version request after the info exchange.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");
    // The %1 in each sentence is filled with the simulator's link before comparing.
    QTest::addColumn<QString>("sentence");  // %1: the device
    QTest::newRow("set channel") << QStringList{"set", "channel", "5"} << "silent@A00W" << "failed"
                                 << "could not set the channel register to 005: the reader on COM1 (%1) answered the probe at "
                                    "19200,e,8,1 but not the command; try again";
    QTest::newRow("info") << QStringList{"info"} << "silent@A00V" << "no-answer"
                          << "could not get the reader's information: the reader on COM1 (%1) answered with its "
                             "serial number KT000001 but not the request for its firmware version at 19200,e,8,1; "
                             "try again, or switch the reader off and on";
  }
  // Runs the command twice against the same failing simulator: in plain text, then with --json.
  // The same sentence must appear on standard error in the first run and as `error` in the second.
  void ReaderThatStopsAnsweringIsToldInOneSentence() {
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    QFETCH(QString, status);
    QFETCH(QString, sentence);
    SimProcess sim({"--fault", fault});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const QString said = sentence.arg(sim.link());
    Outcome o = Kestrin(args + QStringList{"--config", config.path()});
    QCOMPARE(o.code, 1);
    // Standard error must be exactly the program's prefix, the sentence and one newline, and
    // standard output stays empty.
    QCOMPARE(QString::fromUtf8(o.err), "kestrin: " + said + "\n");
    QCOMPARE(o.out, QByteArray());
    o = Kestrin(args + QStringList{"--config", config.path(), "--json"});
    QCOMPARE(o.code, 1);
    // The default of true makes a missing `ok` fail the check.
    QCOMPARE(o.json()["ok"].toBool(true), false);
    QCOMPARE(o.json()["status"].toString(), status);
    QCOMPARE(o.json()["error"].toString(), said);
    // Counts over both runs: the channel-5 write frame was sent exactly six times in all.
    if (args.first() == "set") QCOMPARE(Commands(sim).count("A00W0B0105"), 6);
  }

  // The simulator answers polls with its two tags in turn, so three reads give 0012D687, FFFFFFFF
  // and 0012D687 again, with counts 1, 1 and 2. The id is the tag's hex read as an unsigned
  // number: 0012D687 is 1234567 and FFFFFFFF is 4294967295.
  void ReadFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArrayList>("want");  // the records' shapes, as patterns
    // JSON Lines records list their keys in alphabetical order, and the time is UTC with
    // milliseconds.
    QTest::newRow("jsonl") << "jsonl"
                           << QByteArrayList{
                                  "\\{\"count\":1,\"id\":1234567,\"port\":1,\"tag\":\"0012D687\",\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"\\}",
                                  "\\{\"count\":1,\"id\":4294967295,\"port\":1,\"tag\":\"FFFFFFFF\",\"time\":\"[^\"]+\"\\}",
                                  "\\{\"count\":2,\"id\":1234567,\"port\":1,\"tag\":\"0012D687\",\"time\":\"[^\"]+\"\\}"};
    // The CSV output starts with a header line, which counts as one of the expected lines.
    QTest::newRow("csv") << "csv"
                         << QByteArrayList{"time,port,tag,id,count",
                                           "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,1,0012D687,1234567,1",
                                           "[^,]+,1,FFFFFFFF,4294967295,1", "[^,]+,1,0012D687,1234567,2"};
    // The text format shows the id as a signed ten-character field, so FFFFFFFF appears as
    // -000000001.
    QTest::newRow("text") << "text"
                          << QByteArrayList{"\\d{4}-[^ ]+Z  TAG ID : 0001234567  0012D687\\(H\\)",
                                            "[^ ]+  TAG ID : -000000001  FFFFFFFF\\(H\\)",
                                            "[^ ]+  TAG ID : 0001234567  0012D687\\(H\\)"};
  }
  // Reads three tags in the given format and matches each output line against its whole pattern.
  // The number of lines must match the table, so an extra or missing record fails.
  void ReadFormats() {
    QFETCH(QString, format);
    QFETCH(QByteArrayList, want);
    SimProcess sim({"--tags", "0012D687,FFFFFFFF"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const Outcome o = Kestrin({"read", "--config", config.path(), "--format", format, "--count", "3"});
    QCOMPARE(o.code, 0);
    const QList<QByteArray> lines = o.lines();
    QCOMPARE(lines.size(), want.size());
    for (int i = 0; i < want.size(); ++i)
      QVERIFY2(QRegularExpression("^" + want[i] + "$").match(lines[i]).hasMatch(), lines[i].constData());
    // The summary is for a person: on standard error in every format.
    QVERIFY2(QRegularExpression("3 reads, 2 tags, [\\d.]+ s on COM1 \\(count reached\\); port closed\n")
                 .match(QString::fromUtf8(o.err))
                 .hasMatch(),
             o.err.constData());
    // One poll per read: three reads took exactly three A00F polls.
    QCOMPARE(Commands(sim).count("A00F"), 3);
  }

  // The wall clock set back ten minutes during a reading of about 3 s: the
  // summary still gives the reading's own duration.
  void ReadSummaryIgnoresAWallClockStep() {
    // KESTRIN_CLOCK_STEP is preloaded into the program to set the wall clock back during the
    // reading, as the test's comment describes.
    SimProcess sim({"--tags", "0012D687"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", KESTRIN_CLOCK_STEP);
    p.setProcessEnvironment(env);
    Start(p, {"read", "--config", config.path(), "--duration", "3"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The pattern accepts a minus sign so that a negative duration is captured and reported by the
    // next check instead of failing to match.
    const QRegularExpressionMatch m = QRegularExpression(" (-?[\\d.]+) s on COM1 \\(time is up\\)").match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    // A duration taken from the wall clock would be off by about ten minutes. The range 2.9 to
    // under 10 s accepts only the reading's own time of about 3 s.
    QVERIFY2(m.captured(1).toDouble() >= 2.9 && m.captured(1).toDouble() < 10, qPrintable(err));
  }

  // --unique: a tag at its first read only; --count counts what is printed.
  void ReadUnique() {
    // Two tags and --count 2 with --unique: the CSV output is the header plus one line per tag.
    // --duration 5 bounds the run if the count were never reached.
    SimProcess sim({"--tags", "00000001,00000002"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const Outcome o = Kestrin({"read", "--config", config.path(), "--format", "csv", "--count", "2", "--unique",
                               "--duration", "5"});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.lines().size(), 3);
    // CSV fields end in tag, id, count: 00000001 has id 1 and 00000002 has id 2, each counted
    // once.
    QVERIFY(o.lines()[1].contains(",00000001,1,1") && o.lines()[2].contains(",00000002,2,1"));
  }

  // SIGINT in the middle: the port is closed, the summary printed, exit 0.
  void ReadStopsAtSigint() {
    // Waits for the first record before sending SIGINT, so the signal lands during the reading.
    SimProcess sim({"--tags", "00000042"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    QProcess p;
    Start(p, {"read", "--config", config.path(), "--format", "jsonl", "--trace"});
    QByteArray out;
    QVERIFY(WaitForLine(p, &out, "\"tag\":\"00000042\""));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(3000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("(stopped by a signal); port closed"), err.constData());
    // The trace's close line must come right before the summary line that gives the stop reason,
    // so the port is closed before the summary is printed.
    QVERIFY2(QRegularExpression(" close\\n[^\\n]*stopped by a signal").match(err).hasMatch(), err.constData());
  }

  // The reader vanishes while reading and comes back: told once each way on
  // standard error, and the reading goes on.
  void ReadSurvivesTheReaderVanishing() {
    // The unplug fault makes the simulator exit during the reading; the test waits for that exit.
    SimProcess sim({"--tags", "00000042", "--fault", "unplug:4:0"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    QProcess p;
    Start(p, {"read", "--config", config.path(), "--format", "csv"});
    QVERIFY(sim.waitForExit(8000));
    // The reader comes back once the reading has seen it go.
    QByteArray lost;
    QElapsedTimer t;
    t.start();
    // Collects standard error until the reading reports the lost port, for up to 8 s.
    while (!lost.contains("the port was lost") && t.elapsed() < 8000) {
      p.waitForReadyRead(100);
      lost += p.readAllStandardError();
    }
    QVERIFY2(lost.contains("the port was lost"), lost.constData());
    // The simulator is started again with another tag, so output with 00000099 can only come from
    // reads made after the return.
    QVERIFY(sim.start(QStringList{"--tags", "00000099"}));
    QByteArray out = p.readAllStandardOutput();
    // 00000099 is read as id 153 and counted once.
    QVERIFY(WaitForLine(p, &out, ",00000099,153,1"));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(3000));
    QCOMPARE(p.exitCode(), 0);
    // 00000042 had id 66 in the reads made before the device vanished.
    QVERIFY(out.contains(",00000042,66,"));
    // Joins what was read while waiting with the rest, so each message is counted over the whole
    // run.
    const QByteArray err = lost + p.readAllStandardError();
    QCOMPARE(err.count("the port was lost"), 1);
    QCOMPARE(err.count("reading resumes"), 1);
    QVERIFY(err.indexOf("the port was lost") < err.indexOf("reading resumes"));
  }

  // --events against a scene: A stays, B is in the field for 1.5 s. The
  // visits come in every format with the same fields; --count counts events.
  void ReadEvents_data() {
    // In the scene, A enters at 0 and never leaves, and B is in the field from 0 to 1.5 s. The
    // expected lines are A's arrive, B's arrive and B's leave. AAAAAAAA is id 2863311530 and
    // BBBBBBBB is 3149642683.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArrayList>("want");
    const QByteArray time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";
    QTest::newRow("jsonl") << "jsonl"
                           << QByteArrayList{
                                  "\\{\"event\":\"arrive\",\"first\":\"" + time + "\",\"id\":2863311530,\"port\":1,\"reads\":1,"
                                  "\"tag\":\"AAAAAAAA\",\"time\":\"" + time + "\"\\}",
                                  "\\{\"event\":\"arrive\",[^}]*\"tag\":\"BBBBBBBB\"[^}]*\\}",
                                  "\\{\"dwell_s\":[\\d.]+,\"event\":\"leave\",\"first\":\"" + time + "\",\"id\":3149642683,"
                                  "\"last\":\"" + time + "\",\"port\":1,\"reads\":\\d+,\"tag\":\"BBBBBBBB\",\"time\":\"" + time + "\"\\}"};
    // In CSV an arrive leaves last and dwell_s empty, and its reads field is 1.
    QTest::newRow("csv") << "csv"
                         << QByteArrayList{"event,time,port,tag,id,first,last,dwell_s,reads",
                                           "arrive," + time + ",1,AAAAAAAA,2863311530," + time + ",,,1",
                                           "arrive,[^,]+,1,BBBBBBBB,3149642683,[^,]+,,,1",
                                           "leave," + time + ",1,BBBBBBBB,3149642683," + time + "," + time + ",\\d+\\.\\d{3},\\d+"};
    QTest::newRow("text") << "text"
                          << QByteArrayList{time + "  arrive  AAAAAAAA  id 2863311530  first " + time + "  reads 1",
                                            "[^ ]+  arrive  BBBBBBBB  id 3149642683  first [^ ]+  reads 1",
                                            time + "  leave   BBBBBBBB  id 3149642683  first " + time + "  last " + time +
                                                "  dwell \\d+\\.\\d{3} s  reads \\d+"};
  }
  // --count 3 stops after the three events. --duration 30 caps the run, and the 40 s time-out lies
  // beyond that cap.
  void ReadEvents() {
    QFETCH(QString, format);
    QFETCH(QByteArrayList, want);
    QTemporaryDir dir;
    const QString scene = SceneFile(dir, "# A stays, B passes\nAAAAAAAA 0 -\nBBBBBBBB 0 1.5\n");
    SimProcess sim({"--scene", scene});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    const Outcome o = Kestrin({"read", "--config", config.path(), "--events", "--absent-after", "1", "--format", format,
                               "--count", "3", "--duration", "30"}, 40000);
    QCOMPARE(o.code, 0);
    const QList<QByteArray> lines = o.lines();
    QCOMPARE(lines.size(), want.size());
    for (int i = 0; i < want.size(); ++i)
      QVERIFY2(QRegularExpression("^" + want[i] + "$").match(lines[i]).hasMatch(), lines[i].constData());
    // The summary counts the events, and A is still present when the run stops.
    QVERIFY2(o.err.contains("2 arrives, 1 leaves, 1 still present"), o.err.constData());
    if (format != "jsonl") return;
    // B was read from its first poll to the end of its 1.5 s, and its leave
    // came at least absent-after after its last read.
    const QJsonObject leave = QJsonDocument::fromJson(lines[2]).object();
    // B was in the field for 1.5 s, so a dwell over 0.5 s and at most 1.5 s shows that the dwell
    // runs from its first read to its last.
    const double dwell = leave["dwell_s"].toDouble();
    QVERIFY2(dwell > 0.5 && dwell <= 1.5, QByteArray::number(dwell));
    const QDateTime last = QDateTime::fromString(leave["last"].toString(), Qt::ISODateWithMs);
    const QDateTime decided = QDateTime::fromString(leave["time"].toString(), Qt::ISODateWithMs);
    // The leave is decided no sooner than --absent-after, 1 s, after B's last read.
    QVERIFY(last.msecsTo(decided) >= 1000);
    QVERIFY(leave["reads"].toInt() >= 3);
  }

  // Thirty tags enter the field together at 20 % read loss and stay: the
  // first ones, read while few others were known, do not leave at their
  // first lost turn. One arrive per tag and no leave, for each seed.
  void ReadEventsCrowdArrivingTogetherDoesNotFlap_data() {
    QTest::addColumn<QString>("seed");
    for (const char* seed : {"1", "2", "3"}) QTest::newRow(seed) << seed;
  }
  void ReadEventsCrowdArrivingTogetherDoesNotFlap() {
    QFETCH(QString, seed);
    QTemporaryDir dir;
    QByteArray crowd;
    // Thirty tags, 00004000 to 0000401D, each padded to eight hex digits and given the same scene
    // fields.
    for (int k = 0; k < 30; ++k) crowd += QByteArray::number(0x4000 + k, 16).rightJustified(8, '0') + " 0 41 0.2\n";
    SimProcess sim({"--scene", SceneFile(dir, crowd), "--seed", seed});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    // --absent-after 3 within a 10 s run gives a tag with lost reads several turns in which it
    // could wrongly leave.
    const Outcome o = Kestrin({"read", "--config", config.path(), "--events", "--absent-after", "3", "--format", "csv",
                               "--duration", "10"}, 40000);
    QCOMPARE(o.code, 0);
    // Each tag read arrives once and stays (in 10 s most are read, a few
    // times each: enough turns for a lost one to matter).
    const QRegularExpressionMatch m =
        QRegularExpression("reads, (\\d+) tags, (\\d+) arrives, 0 leaves, (\\d+) still present").match(o.err);
    // Tags read, arrives and tags still present must be the same number, with no leave, and at
    // least 20 of the 30 tags must have been read.
    QVERIFY2(m.hasMatch() && m.captured(1) == m.captured(2) && m.captured(1) == m.captured(3) &&
                 m.captured(1).toInt() >= 20,
             o.err.constData());
  }

  // The port lost while reading is an outage, not an absence: over an outage
  // longer than the absence time neither tag leaves; B's visit goes on across
  // it and it leaves only when the scene takes it away after the return.
  void ReadEventsPortLossIsNoAbsence() {
    QTemporaryDir dir;
    const QString scene = SceneFile(dir, "AAAAAAAA 0 -\nBBBBBBBB 0 1\n");
    // The unplug fault ends the simulator during the reading, and the test waits for that exit.
    SimProcess sim({"--scene", scene, "--fault", "unplug:6:0"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    QProcess p;
    Start(p, {"read", "--config", config.path(), "--events", "--absent-after", "1", "--format", "csv"});
    QVERIFY(sim.waitForExit(8000));
    // An outage of 2.5 s: longer than the 1 s absence time, so the absence rule alone would have
    // made both tags leave.
    QTest::qWait(2500);  // the outage: longer than both tags' absence time
    // The simulator returns with the same scene for the reading to go on with.
    QVERIFY(sim.start(QStringList{"--scene", scene}));
    QByteArray out = p.readAllStandardOutput();
    QVERIFY(WaitForLine(p, &out, "leave,", 15000));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(3000));
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    // Drops the CSV header and the empty piece after the last newline, leaving only the event
    // lines.
    const QList<QByteArray> lines = out.split('\n').mid(1, out.count('\n') - 1);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("arrive,") && lines[0].contains(",AAAAAAAA,"), lines[0].constData());
    QVERIFY2(lines[1].startsWith("arrive,") && lines[1].contains(",BBBBBBBB,"), lines[1].constData());
    QVERIFY2(lines[2].startsWith("leave,") && lines[2].contains(",BBBBBBBB,"), lines[2].constData());
    // Its dwell spans the outage.
    QVERIFY2(lines[2].split(',')[7].toDouble() > 2.5, lines[2].constData());
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("2 arrives, 1 leaves, 1 still present"), err.constData());
  }

  // ports: every mapped number, whether it opens now, without a byte sent.
  void PortsTellWhatOpens() {
    // Lists the mapped ports and each one's state. COM1 is free, then busy while a holder keeps it
    // open; COM2's path does not exist. The simulator must receive nothing.
    SimProcess sim;
    QVERIFY(sim.start());
    Config config("[Ports]\nCOM1=" + sim.link().toUtf8() + "\nCOM2=/nonexistent/kestrin-tty\n");
    // Turns the JSON list into "COM<n> <device> <state>" strings for comparison.
    auto states = [&] {
      const Outcome o = Kestrin({"ports", "--config", config.path(), "--json"});
      QStringList out;
      for (const QJsonValue& v : o.json()["ports"].toArray())
        out << QString("COM%1 %2 %3").arg(v["port"].toInt()).arg(v["device"].toString(), v["state"].toString());
      return out;
    };
    QCOMPARE(states(), (QStringList{"COM1 " + sim.link() + " free", "COM2 /nonexistent/kestrin-tty missing"}));
    QProcess holder;
    holder.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin_open_probe"), {sim.device(), "19200,e,8,1", "hold"});
    QVERIFY(holder.waitForReadyRead(5000));
    // value(0) gives an empty string if the list is empty, so a failed run fails the comparison
    // rather than the test process.
    QCOMPARE(states().value(0), "COM1 " + sim.link() + " busy");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(sim.received().isEmpty());
    const Outcome text = Kestrin({"ports", "--config", config.path()});
    QCOMPARE(text.code, 0);
    // Plain output separates port, device and state with tabs.
    QVERIFY2(text.out.startsWith("COM1\t" + sim.link().toUtf8() + "\tfree\n"), text.out.constData());
  }

  // A NUL byte in a mapped path: named in our words, and nothing of Qt's on
  // standard error.
  void NulInAPortPathIsNamed_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // The path is printed with the NUL written as \x00. ports still exits 0, scan --all exits 3
    // and scan exits 4. An empty expected stream is contained in any output, so those rows check
    // only that Qt's message is absent.
    QTest::newRow("ports") << QStringList{"ports"} << 0 << QByteArray("COM1\t/dev/null\\x00x\tnul-in-path\n")
                           << QByteArray();
    QTest::newRow("scan --all")
        << QStringList{"scan", "--all"} << 3
        << QByteArray("COM1\t/dev/null\\x00x\tnul in path\tthe device path holds a NUL byte\n") << QByteArray();
    QTest::newRow("scan") << QStringList{"scan"} << 4 << QByteArray()
                          << QByteArray("COM1: the device path holds a NUL byte");
  }
  void NulInAPortPathIsNamed() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // In the C++ source the backslash is escaped, so the file holds a backslash and a 0; the
    // settings reader turns that pair into a NUL byte, as the comment says.
    Config config("[Ports]\nCOM1=/dev/null\\0x\n");  // the file's \0: a NUL byte
    const Outcome o = Kestrin(args + QStringList{"--config", config.path()});
    QCOMPARE(o.code, code);
    QCOMPARE(o.out, out);
    QVERIFY2(o.err.contains(err) && !o.err.contains("Broken filename"), o.err.constData());
  }

  // Usage errors: exit 2, nothing on standard output, nothing on the wire.
  void UsageErrors_data() {
    // Each row must fail as a usage error before any port is opened.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown option") << QStringList{"info", "--bogus"};
    QTest::newRow("set alone") << QStringList{"set"};
    QTest::newRow("get unknown") << QStringList{"get", "gain"};
    QTest::newRow("gain above") << QStringList{"set", "gain", "8"};
    QTest::newRow("gain below") << QStringList{"set", "gain", "0"};
    QTest::newRow("negative") << QStringList{"set", "address", "-1"};
    QTest::newRow("hex") << QStringList{"set", "address", "0x10"};
    QTest::newRow("trailing") << QStringList{"set", "address", "10x"};
    QTest::newRow("address above") << QStringList{"set", "address", "256"};
    QTest::newRow("rssi above") << QStringList{"set", "rssi", "251"};
    QTest::newRow("id 0") << QStringList{"set", "id", "0"};
    QTest::newRow("id 100") << QStringList{"set", "id", "100"};
    QTest::newRow("id missing") << QStringList{"set", "id"};
    QTest::newRow("exciter one") << QStringList{"set", "exciter", "1"};
    QTest::newRow("exciter three") << QStringList{"set", "exciter", "1", "2", "3"};
    QTest::newRow("exciter above") << QStringList{"set", "exciter", "10000", "1"};
    QTest::newRow("speed index") << QStringList{"set", "speed", "12"};
    QTest::newRow("speed text") << QStringList{"set", "speed", "38400,x,8,1"};
    QTest::newRow("speed baud only") << QStringList{"info", "--speed", "9600"};
    QTest::newRow("port 0") << QStringList{"info", "--port", "0"};
    QTest::newRow("port 17") << QStringList{"info", "--port", "17"};
    QTest::newRow("port float") << QStringList{"info", "--port", "1e1"};
    QTest::newRow("count 0") << QStringList{"read", "--count", "0"};
    QTest::newRow("duration negative") << QStringList{"read", "--duration", "-1"};
    QTest::newRow("duration nan") << QStringList{"read", "--duration", "nan"};
    QTest::newRow("duration above its limit") << QStringList{"read", "--duration", "2000001"};
    QTest::newRow("duration hex") << QStringList{"read", "--duration", "0x10"};
    QTest::newRow("duration exponent") << QStringList{"read", "--duration", "1e3"};
    QTest::newRow("duration sign") << QStringList{"read", "--duration", "+5"};
    QTest::newRow("format") << QStringList{"read", "--format", "xml"};
    QTest::newRow("json on read") << QStringList{"read", "--json"};
    QTest::newRow("absent-after 0") << QStringList{"read", "--events", "--absent-after", "0"};
    QTest::newRow("absent-after below 1") << QStringList{"read", "--events", "--absent-after", "0.5"};
    QTest::newRow("absent-after above 3600") << QStringList{"read", "--events", "--absent-after", "3600.5"};
    QTest::newRow("absent-after exponent") << QStringList{"read", "--events", "--absent-after", "1e1"};
    QTest::newRow("absent-after without --events") << QStringList{"read", "--absent-after", "5"};
    QTest::newRow("min-reads 0") << QStringList{"read", "--events", "--min-reads", "0"};
    QTest::newRow("min-reads 101") << QStringList{"read", "--events", "--min-reads", "101"};
    QTest::newRow("min-reads without --events") << QStringList{"read", "--min-reads", "2"};
    QTest::newRow("events with unique") << QStringList{"read", "--events", "--unique"};
    // A gain value 100000 characters long.
    QTest::newRow("long") << QStringList{"set", "gain", QString(100000, QChar(0x37))};
    // A value with an escape sequence, a right-to-left override and a tab. UsageErrors checks that
    // no escape byte reaches standard error.
    QTest::newRow("odd bytes") << QStringList{"set", "gain", QString::fromUtf8("\x1b[31m\xe2\x80\xae\t3")};
    QTest::newRow("empty port") << QStringList{"info", "--port", ""};
    QTest::newRow("empty device") << QStringList{"info", "--device", ""};
    // Through a bridge: the options that go with --via, and those that do not.
    const QString via = "mqtt://127.0.0.1:1/site1";
    QTest::newRow("via without reader") << QStringList{"set", "gain", "3", "--via", via};
    QTest::newRow("via with port") << QStringList{"get", "rssi", "--via", via, "--reader", "KS1", "--port", "1"};
    QTest::newRow("via with speed") << QStringList{"info", "--via", via, "--reader", "KS1", "--speed", "2"};
    QTest::newRow("via not a broker") << QStringList{"info", "--via", "http://127.0.0.1/site1", "--reader", "KS1"};
    QTest::newRow("via on factory") << QStringList{"factory", "--via", via, "--reader", "KS1"};
    QTest::newRow("timeout 0") << QStringList{"info", "--via", via, "--reader", "KS1", "--timeout", "0"};
    QTest::newRow("timeout without via") << QStringList{"info", "--timeout", "5"};
  }
  // Runs each row against the one shared simulator and settings file and expects exit 2, nothing
  // on standard output, a message on standard error without an escape byte, and no frame on the
  // wire.
  void UsageErrors() {
    QFETCH(QStringList, args);
    // One reader for the whole table: it must hear nothing from any row.
    if (!usageSim_) {
      usageSim_ = std::make_unique<SimProcess>();
      QVERIFY(usageSim_->start());
      usageConfig_ = std::make_unique<Config>(Mapped(*usageSim_));
    }
    const Outcome o = Kestrin(args + QStringList{"--config", usageConfig_->path()});
    QCOMPARE(o.code, 2);
    QCOMPARE(o.out, QByteArray());
    QVERIFY(!o.err.isEmpty() && !o.err.contains('\x1b'));
    QVERIFY(usageSim_->received().isEmpty());
  }

  // A command word that is not one names itself, whatever its level or case.
  void UnknownCommandIsNamed_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("frobnicate") << QStringList{"frobnicate"} << QByteArray("'frobnicate'");
    QTest::newRow("get gain") << QStringList{"get", "gain"} << QByteArray("'get gain'");
    QTest::newRow("INFO") << QStringList{"INFO"} << QByteArray("'INFO'");
  }
  void UnknownCommandIsNamed() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, named);
    // No --config is given: the command word is refused before any settings are read.
    const Outcome o = Kestrin(args);
    QCOMPARE(o.code, 2);
    // The word is quoted as given, both words for "get gain" and in its own case for INFO.
    QVERIFY2(o.err.contains("unknown command " + named), o.err.constData());
  }

  // A huge bad value is not echoed whole.
  void HugeBadValueIsNotEchoedWhole() {
    // A 100000-character format value must not be echoed whole: standard error stays under 1000
    // bytes.
    const Outcome o = Kestrin({"read", "--format", QString(100000, QChar('x'))});
    QCOMPARE(o.code, 2);
    QVERIFY2(o.err.size() < 1000, o.err.left(200).constData());
  }

  // The MQTT options say what they take.
  void MqttOptionsNameWhatTheyTake() {
    // Help exits 0 and prints to standard output.
    const Outcome o = Kestrin({"read", "--help"});
    QCOMPARE(o.code, 0);
    for (const char* option : {"--mqtt-ca FILE", "--mqtt-password-file FILE", "--mqtt-queue N", "--mqtt-drain SECONDS"})
      QVERIFY2(o.out.contains(option), option);
  }

  // With --device there is no port number: every record and result says so,
  // and the text names the device.
  void DeviceRecordsCarryNoPort() {
    SimProcess sim({"--tags", "0012D687"});
    QVERIFY(sim.start());
    // The settings hold no port map. The device comes from --device, so no COM number applies.
    Config config("[General]\nScanCommNo=3\n");
    const QString device = sim.link();
    Outcome o = Kestrin({"info", "--config", config.path(), "--device", device, "--json"});
    QCOMPARE(o.code, 0);
    // `port` is present and null, not left out.
    QVERIFY2(o.json().contains("port") && o.json()["port"].isNull(), o.out.constData());
    o = Kestrin({"read", "--config", config.path(), "--device", device, "--format", "jsonl", "--count", "1"});
    QCOMPARE(o.code, 0);
    QVERIFY2(o.out.contains("\"port\":null"), o.out.constData());
    QVERIFY2(o.err.contains("s on " + device.toUtf8() + " (count reached)"), o.err.constData());
    o = Kestrin({"read", "--config", config.path(), "--device", device, "--format", "csv", "--count", "1"});
    QCOMPARE(o.code, 0);
    // In CSV the port field is empty: the time's trailing Z is followed directly by two commas.
    QVERIFY2(o.lines().value(1).contains("Z,,0012D687,1234567,1"), o.out.constData());
  }

  // read tells why its port did not open once, as info does.
  void ReadTellsItsOpenErrorOnce() {
    Config config("[Ports]\nCOM1=/nonexistent/kestrin-tty\n");
    const Outcome o = Kestrin({"read", "--config", config.path(), "--port", "1"});
    QCOMPARE(o.code, 3);
    // The reason for the failed open is printed once, not repeated by the summary.
    QCOMPARE(o.err.count("no such device"), 1);
  }

  // scan --device: the device that did not open is named once, on its own line.
  void ScanOfADeviceTellsItsReasonOnce() {
    Config config("");
    const Outcome o = Kestrin({"scan", "--config", config.path(), "--device", "/nonexistent/kestrin-tty", "--json"});
    QCOMPARE(o.code, 4);
    QCOMPARE(o.err.count("no such device"), 1);
    // The source's "\\n" is a backslash followed by n: no message may carry an escaped newline in
    // either stream.
    QVERIFY2(!o.err.contains("\\n") && !o.out.contains("\\n"), o.err.constData());
  }

  // A read-only settings file is not written, and the scan says so.
  void ScanIntoAReadOnlySettingsFileSaysNotSaved() {
    SimProcess sim;
    QVERIFY(sim.start());
    Config config(Mapped(sim, "ScanCommNo=0\n"));
    // The owner and group may only read, so the program cannot write the file.
    QVERIFY(QFile::setPermissions(config.path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = config.text();
    const Outcome o = Kestrin({"scan", "--config", config.path(), "--json", "--speed", "19200,e,8,1"});
    QCOMPARE(o.code, 0);
    // The scan itself succeeds with exit 0. `saved` is false, and the default of true makes a
    // missing key fail the check.
    QCOMPARE(o.json()["saved"].toBool(true), false);
    QCOMPARE(config.text(), before);
  }

  // A settings file that cannot be read is named as such.
  void UnreadableSettingsFileIsNamed() {
    QTemporaryDir dir;
    const QString loop = dir.filePath("loop.conf");
    // A symbolic link to itself: every attempt to open the path fails.
    QVERIFY(QFile::link(loop, loop));  // a link to itself: ELOOP for every reader
    const Outcome o = Kestrin({"info", "--config", loop});
    QCOMPARE(o.code, 3);
    // The message names the unreadable file and must not send the user to run a scan.
    QVERIFY2(o.err.contains("cannot be read") && !o.err.contains("run 'kestrin scan' first"), o.err.constData());
  }

  // Settings that cannot be read, or a port map that gives no device: the
  // reason and exit 3 as info gives them, not an empty list or "Reader Not
  // Find". A --port that maps to nothing is named even when the scan had
  // other ports to search.
  void NowhereToLookIsTold_data() {
    QTest::addColumn<QStringList>("args");
    // "FIFO" makes the test create a named pipe. A value starting with '/' is used as the settings
    // path itself. Anything else is written as the file's text.
    QTest::addColumn<QByteArray>("settings");  // "FIFO", a path starting with '/', or the file's text
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    const QByteArray unmapped = "COM1: no device for this port number";
    const QByteArray unreadable = "cannot be read: not a regular file";
    QTest::newRow("ports, a FIFO") << QStringList{"ports"} << QByteArray("FIFO") << 3 << unreadable;
    QTest::newRow("ports, /dev/zero") << QStringList{"ports", "--json"} << QByteArray("/dev/zero") << 3 << unreadable;
    QTest::newRow("scan, a FIFO") << QStringList{"scan"} << QByteArray("FIFO") << 3
                                  << QByteArray("no port to search: the settings file");
    QTest::newRow("scan --port, /dev/zero") << QStringList{"scan", "--port", "1"} << QByteArray("/dev/zero") << 3
                                            << unmapped + " \u2014 the settings file /dev/zero " + unreadable;
    QTest::newRow("info --port, /dev/zero") << QStringList{"info", "--port", "1"} << QByteArray("/dev/zero") << 3
                                            << unmapped + " \u2014 the settings file /dev/zero " + unreadable;
    QTest::newRow("scan, no port mapped") << QStringList{"scan"} << QByteArray("[Ports]\nCOM2=\n") << 3
                                          << QByteArray("no port to search: the port map gives none");
    QTest::newRow("scan --port, no port mapped") << QStringList{"scan", "--port", "1"}
                                                 << QByteArray("[Ports]\nCOM2=\n") << 3 << unmapped;
    QTest::newRow("scan --port, another port mapped")
        << QStringList{"scan", "--port", "1"} << QByteArray("[Ports]\nCOM2=/nonexistent/kestrin-tty\n") << 4
        << unmapped;
  }
  // Config always writes its file, but the path handed to the program is replaced by the FIFO or
  // the absolute path when the row asks for one.
  void NowhereToLookIsTold() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, settings);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    Config config(settings);
    QString path = config.path();
    QTemporaryDir dir;
    if (settings == "FIFO") {
      path = dir.filePath("fifo.conf");
      // The named pipe lives in a folder of its own, created with read and write rights for the
      // owner only.
      QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (settings.startsWith('/')) {
      path = QString::fromUtf8(settings);
    }
    const Outcome o = Kestrin(args + QStringList{"--config", path});
    QCOMPARE(o.code, code);
    QVERIFY2(o.err.contains(said), o.err.constData());
    // For exit 3 the program must not have gone on to a search, and it prints nothing but a failed
    // JSON object.
    if (code == 3) {
      QVERIFY2(!o.err.contains("no reader answered"), o.err.constData());
      if (args.contains("--json")) QCOMPARE(o.json()["ok"].toBool(true), false);
      else QCOMPARE(o.out, QByteArray());
    }
  }

  // Standard output a pipe nobody reads: SIGTERM still ends the reading at
  // once, the port is closed and the program exits.
  void StalledConsumerDoesNotBlockTheStop() {
    // Standard output goes into a pipe nobody reads, so the reading's writes stop succeeding once
    // the pipe is full. The test then checks that SIGTERM still ends the program at once.
    SimProcess sim({"--tags", "00000042"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    // Shrinks the pipe to 4096 bytes on Linux; the call returns the new size, which must be above
    // zero.
    QVERIFY(::fcntl(fds[1], F_SETPIPE_SZ, 4096) > 0);  // full after about 70 text records
    QProcess p;
    const int writeEnd = fds[1];
    // Runs in the child before exec: the pipe's write end becomes the program's standard output.
    p.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    Start(p, {"read", "--config", config.path(), "--trace"});
    QVERIFY(p.waitForStarted());
    // Far more polls than the pipe holds records, or the polls stop (the
    // reading is stuck on its output).
    QDeadlineTimer deadline(60000);
    qsizetype polls = 0;
    QElapsedTimer still;
    still.start();
    while (polls < 120 && still.elapsed() < 3000 && !deadline.hasExpired()) {
      QTest::qWait(100);
      const qsizetype now = Commands(sim).count("A00F");
      // Any new poll restarts the stall timer, so only 3 s without a poll counts as stuck.
      if (now != polls) still.restart();
      polls = now;
    }
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    // Waits 5 s; if the program has not ended, it is killed so that it does not outlive the test.
    const bool ended = p.waitForFinished(5000);
    if (!ended) {
      p.kill();
      p.waitForFinished();
    }
    ::close(fds[0]);
    ::close(fds[1]);
    QVERIFY2(ended, qPrintable(QString("still running 5 s after SIGTERM, %1 polls").arg(polls)));
    qInfo("stopped %lld ms after SIGTERM, %lld polls", static_cast<long long>(t.elapsed()), static_cast<long long>(polls));
    // At least 120 polls, well past the roughly 70 records the pipe holds, show the reading kept
    // polling while its output was blocked.
    QVERIFY(polls >= 120);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(" close\n") && err.contains("(stopped by a signal); port closed"), err.right(400).constData());
  }

  // | head -3 ends the reading promptly with exit 0; /dev/full is an error.
  void ConsumerGoneOrOutputFailing() {
    SimProcess sim({"--tags", "00000042"});
    QVERIFY(sim.start());
    Config config(Mapped(sim));
    QProcess head;
    // bash receives the program's path as $0 and the settings path as $1. PIPESTATUS[0] is the
    // program's own exit status, not head's.
    head.start("bash", {"-c", "\"$0\" read --config \"$1\" --format jsonl | head -3; echo \"exit ${PIPESTATUS[0]}\"",
                        QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), config.path()});
    QVERIFY(head.waitForFinished(15000));
    const QByteArray out = head.readAllStandardOutput();
    // Exactly three records reach head before it exits, and the program still exits 0.
    QCOMPARE(out.count("\"tag\":\"00000042\""), 3);
    QVERIFY2(out.endsWith("exit 0\n"), out.constData());

    QProcess full;
    // Every write to /dev/full fails with "No space left on device".
    full.setStandardOutputFile("/dev/full");
    Start(full, {"read", "--config", config.path(), "--format", "jsonl", "--count", "2"});
    QVERIFY(full.waitForFinished(15000));
    // A failing standard output ends the reading with exit 1, and standard error names the stream
    // and the system's reason.
    QCOMPARE(full.exitCode(), 1);
    const QByteArray err = full.readAllStandardError();
    QVERIFY2(err.contains("standard output") && err.contains("No space left on device"), err.constData());
  }

  // Standard output that takes nothing (/dev/full): every command that
  // prints a result says so and exits 1, the help and the version included.
  void OutputThatFailsIsAnError_data() {
    QTest::addColumn<QStringList>("args");
    // Whether the row starts a simulator and maps COM1 to it. Otherwise COM1 maps to a missing
    // path.
    QTest::addColumn<bool>("reader");  // a reader on COM1
    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("command --help") << QStringList{"info", "--help"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("ports") << QStringList{"ports"} << false;
    QTest::newRow("info") << QStringList{"info"} << true;
    QTest::newRow("scan --all") << QStringList{"scan", "--all", "--no-save"} << true;
    QTest::newRow("scan --all --json") << QStringList{"scan", "--all", "--no-save", "--json"} << true;
  }
  void OutputThatFailsIsAnError() {
    QFETCH(QStringList, args);
    QFETCH(bool, reader);
    SimProcess sim;
    if (reader) QVERIFY(sim.start());
    Config config(reader ? Mapped(sim) : QByteArray("[Ports]\nCOM1=/nonexistent/kestrin-tty\n"));
    QProcess p;
    p.setStandardOutputFile("/dev/full");
    // Help and version take no settings, so they run without --config.
    const bool told = args.contains("--help") || args.contains("--version");
    Start(p, told ? args : args + QStringList{"--config", config.path()});
    // Up to 60 s, as the scan rows search for a reader before printing.
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("kestrin: standard output: No space left on device"), err.constData());
  }

  void HelpTellsTheExitCodes() {
    // Both the general help and a command's help must list exit code 3.
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"info", "--help"}}) {
      const Outcome o = Kestrin(args);
      QCOMPARE(o.code, 0);
      QVERIFY2(o.out.contains("3  the port could not be opened"), o.out.constData());
    }
  }

  // The version on standard output, alone, for scripts and bug reports.
  void VersionGoesToStandardOutput() {
    const Outcome o = Kestrin({"--version"});
    QCOMPARE(o.code, 0);
    // Standard output must hold only the program name and a dotted version number on one line.
    QVERIFY2(QRegularExpression("^kestrin \\d+\\.\\d+(\\.\\d+)*\n$").match(QString::fromUtf8(o.out)).hasMatch(),
             o.out.constData());
    QCOMPARE(o.err, QByteArray());
  }
 private:
  // These live as long as the test object, so the usage table's simulator and settings file
  // outlast every row.
  std::unique_ptr<SimProcess> usageSim_;
  std::unique_ptr<Config> usageConfig_;
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(CliE2eTest)
#include "cli_e2e_test.moc"
