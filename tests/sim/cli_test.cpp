// kestrin-sim's command line and its life as a process: the link it puts up
// and takes down, and how it refuses what it cannot do.
#include <QtTest>

#include <algorithm>

#include <signal.h>

#include "e2e/sim_process.h"
#include "sim/options.h"

using kestrin::sim::ParseOptions;
using kestrin::sim::SimOptions;

// Each row passes its arguments to ParseOptions and says whether parsing must succeed and, on
// success, how many faults and tags it yields; failed rows carry zeros that are never compared.
class CliTest : public QObject {
  Q_OBJECT
 private slots:
  void Options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("faults");
    QTest::addColumn<int>("tags");
    // With only --link, three tags come from the defaults and no faults are set.
    QTest::newRow("defaults") << QStringList{"--link", "/tmp/k"} << true << 0 << 3;
    // Every option at once: the two --fault options give two faults, and --tags with a single tag
    // replaces the three default tags with one.
    QTest::newRow("everything") << QStringList{"--link", "/tmp/k", "--serial", "ABCDEFGH", "--id", "07",
                                               "--version", "99.99-99", "--speed", "11", "--tags", "0000ABCD",
                                               "--fault", "late:5@A00V", "--fault", "badsum", "--log", "/tmp/l"}
                                << true << 2 << 1;
    // An empty --tags value gives zero tags rather than an error.
    QTest::newRow("no tags") << QStringList{"--link", "/tmp/k", "--tags", ""} << true << 0 << 0;
    // --help parses without --link, and the default three tags still apply.
    QTest::newRow("help alone") << QStringList{"--help"} << true << 0 << 3;
    QTest::newRow("no link") << QStringList{"--speed", "3"} << false << 0 << 0;
    // Speed 11 is accepted in the "everything" row but 12 is refused, so the speed range ends at
    // 11.
    QTest::newRow("speed 12") << QStringList{"--link", "/tmp/k", "--speed", "12"} << false << 0 << 0;
    QTest::newRow("speed text") << QStringList{"--link", "/tmp/k", "--speed", "5x"} << false << 0 << 0;
    QTest::newRow("bad tag") << QStringList{"--link", "/tmp/k", "--tags", "0012D687,ZZ"} << false << 0 << 0;
    QTest::newRow("bad fault") << QStringList{"--link", "/tmp/k", "--fault", "garble"} << false << 0 << 0;
    // An option given as the last argument, with no value after it, is a parse error.
    QTest::newRow("missing value") << QStringList{"--link", "/tmp/k", "--id"} << false << 0 << 0;
    QTest::newRow("unknown option") << QStringList{"--link", "/tmp/k", "--baud", "9600"} << false << 0 << 0;
  }
  void Options() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    std::vector<std::string> a;
    for (const QString& s : args) a.push_back(s.toStdString());
    const kestrin::Result<SimOptions> o = ParseOptions(a);
    QCOMPARE(o.ok(), ok);
    // error() is read even on success, where its message must be empty; on failure it must not be
    // empty.
    QCOMPARE(o.error().message.empty(), ok);
    // Only successful rows go on to check the fault and tag counts.
    if (!ok) return;
    QTEST(int(o->faults.size()), "faults");
    QTEST(int(o->reader.tags.size()), "tags");
  }

  // --scene reads its file when the options are parsed: a bad file or a
  // clash with --tags is a usage error that names the line.
  void SceneOptions_data() {
    QTest::addColumn<QByteArray>("scene");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("error");
    // The comment line does not count as a tag, which is why the success branch below expects
    // exactly one scene tag and seed 42.
    QTest::newRow("good") << QByteArray("# gate\n0012D687 0 60 0.2\n") << QStringList{"--seed", "42"} << "";
    QTest::newRow("bad line") << QByteArray("0012D687 0 60\n\n0012D687 5 1\n") << QStringList{} << "line 3";
    QTest::newRow("with --tags") << QByteArray("0012D687 0 -\n") << QStringList{"--tags", "0012D687"} << "exclude";
    QTest::newRow("seed text") << QByteArray("0012D687 0 -\n") << QStringList{"--seed", "x"} << "--seed";
    // 18446744073709551616 is 2^64, one past the largest uint64_t, so it must be refused instead
    // of wrapping.
    QTest::newRow("seed too big") << QByteArray("0012D687 0 -\n") << QStringList{"--seed", "18446744073709551616"}
                                  << "--seed";
    // A scene file's bytes are shown escaped, never sent to the terminal.
    QTest::newRow("control bytes in a tag") << QByteArray("\x1b]0;x\x07 0 -\n") << QStringList{} << "\\x1b]0;x\\x07";
    QTest::newRow("control bytes in a fault") << QByteArray("0012D687 0 -\n") << QStringList{"--fault", "drop\x1b[2J"}
                                              << "\\x1b[2J";
  }
  // Writes the scene into a temporary directory and always places --link and --scene ahead of the
  // row's extra arguments.
  void SceneOptions() {
    QFETCH(QByteArray, scene);
    QFETCH(QStringList, more);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile f(dir.filePath("scene"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(scene);
    f.close();
    std::vector<std::string> a{"--link", "/tmp/k", "--scene", f.fileName().toStdString()};
    for (const QString& s : more) a.push_back(s.toStdString());
    const kestrin::Result<SimOptions> o = ParseOptions(a);
    const std::string why = o.error().message;
    QCOMPARE(o.ok(), error.isEmpty());
    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    // No byte below 0x20 may reach the message, so any control byte from a scene file or an option
    // must arrive escaped.
    QVERIFY2(std::none_of(why.begin(), why.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
             why.c_str());
    if (error.isEmpty()) {
      QCOMPARE(o->reader.scene->tags.size(), size_t(1));
      QCOMPARE(o->reader.seed, uint64_t(42));
    }
    // A --scene path that does not exist fails at parse time; a Result tests false when it holds
    // an error.
    QVERIFY(!ParseOptions({"--link", "/tmp/k", "--scene", dir.filePath("none").toStdString()}));
  }

  void LogTextEscapes() {
    QCOMPARE(kestrin::sim::LogText("A00B"), std::string("A00B"));
    // The length 7 keeps the embedded NUL: the space becomes \x20, the backslash is doubled, and
    // LF, NUL and tab become \n, \x00 and \t.
    QCOMPARE(kestrin::sim::LogText(std::string("A 0\\\n\0\t", 7)), std::string("A\\x200\\\\\\n\\x00\\t"));
    // An empty string comes back as "\x" rather than as nothing.
    QCOMPARE(kestrin::sim::LogText(""), std::string("\\x"));
  }

  // Runs the built binary and checks exit codes: 0 for help, 1 when standard output cannot be
  // written, 2 for usage errors.
  void HelpAndUsageErrors() {
    QProcess help;
    help.start(KESTRIN_SIM_PATH, {"--help"});
    QVERIFY(help.waitForFinished(5000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char* word : {"--link", "parity", "unplug", "@PREFIX", "speed-mismatch", "--scene", "ENTER_S", "--seed"})
      QVERIFY2(text.contains(word), word);

    // A help that cannot be written is a failure, said on stderr.
    QProcess full;
    // On Linux every write to /dev/full fails, so the help text cannot be delivered.
    full.setStandardOutputFile("/dev/full");
    full.start(KESTRIN_SIM_PATH, {"--help"});
    QVERIFY(full.waitForFinished(5000));
    QCOMPARE(full.exitCode(), 1);
    QVERIFY(full.readAllStandardError().contains("standard output"));

    QProcess raw;
    // The unknown option is quoted in the error, and its control byte is shown as \x1b.
    raw.start(KESTRIN_SIM_PATH, {"--link", "/tmp/x", "--\x1b[2J"});
    QVERIFY(raw.waitForFinished(5000));
    QCOMPARE(raw.exitCode(), 2);
    QVERIFY(raw.readAllStandardError().contains("\"--\\x1b[2J\""));

    QProcess bad;
    bad.start(KESTRIN_SIM_PATH, {"--link", "/tmp/x", "--speed", "12"});
    QVERIFY(bad.waitForFinished(5000));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("speed"));
  }

  // A link left by a simulator that was killed is replaced; SIGTERM takes the
  // link down again.
  void StaleLinkReplacedAndRemoved() {
    SimProcess sim;
    // Leaves a symlink to a nonexistent device at the link path before starting, which the
    // simulator must replace.
    QVERIFY(QFile::link("/dev/kestrin-gone", sim.link()));
    QVERIFY(sim.start());
    // The link now points at the pseudo-terminal the simulator opened.
    QCOMPARE(QFileInfo(sim.link()).symLinkTarget(), sim.device());
    QVERIFY(sim.device().startsWith("/dev/pts/"));
    sim.stop();
    // After stop, the symlink is gone.
    QVERIFY(!QFileInfo(sim.link()).isSymLink());
    const QStringList log = sim.logLines();
    // The log starts with a START line naming the device followed by 5, and ends with a STOP line.
    QVERIFY(log.first().endsWith("START " + sim.device() + " 5"));
    QVERIFY(log.last().endsWith(" STOP"));
  }

  // A regular file at the link path is not a stale link: the simulator exits with code 1, prints
  // nothing on stdout, and leaves the file's contents as they were.
  void AnythingElseAtThePathIsLeftAlone() {
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    QProcess sim;
    sim.start(KESTRIN_SIM_PATH, {"--link", path});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }
};

QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
