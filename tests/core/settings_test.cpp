// The settings store over its INI file: reading order and its stop at the
// first unreadable value, the agreement of the baud-rate text and index,
// writes that keep everything else in the file, and files that must be left
// alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "core/ini_settings_store.h"
#include "core/stored_settings.h"

using namespace kestrin;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& content) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

// Settings that differ from every default, so that a default shows.
SharedState Changed() {
  SharedState s;
  s.ScanCommNo = 42;
  s.ScanBaudRate = "nonsense";
  s.ScanBaudRateNo = 99;
  s.LanguageFlag = "nonsense";
  s.LanguageIndex = 2;
  return s;
}

// A place that keeps values typed, as the registry does (numbers as numbers,
// texts as texts), and journals the writes.
struct TypedBackend : SettingsBackend {
  std::map<QString, QVariant> values;
  std::vector<std::vector<QString>> writes;
  std::optional<QVariant> value(const QString& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool write(const std::vector<std::pair<QString, QVariant>>& v) override {
    writes.emplace_back();
    for (const auto& [name, value] : v) {
      values[name] = value;
      writes.back().push_back(name);
    }
    return true;
  }
  link::PortsGroup ports() override { return {}; }
  bool integersAsText() const override { return false; }
};

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int files_ = 0;
  // A new file name for each case: QSettings caches files by name.
  QString freshPath() { return dir_.filePath(QStringLiteral("case%1/Kestrin_Tools.conf").arg(++files_)); }
  QString fileWith(const QByteArray& content) {
    const QString path = freshPath();
    QDir().mkpath(QFileInfo(path).path());
    WriteAll(path, content);
    return path;
  }

 private slots:
  void defaultPathIsTheUserConfigFile() {
    QCOMPARE(QString::fromStdString(DefaultSettingsPath()),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tolvane/Kestrin_Tools.conf"));
    QCOMPARE(IniSettingsStore().path(), DefaultSettingsPath());
  }

  void missingFileGivesDefaultsAndIsNotCreated() {
    const QString path = freshPath();
    IniSettingsStore store(path.toStdString());
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, 0);
    QCOMPARE(s.ScanBaudRate, std::string("19200,e,8,1"));
    QCOMPARE(s.ScanBaudRateNo, 5);
    QCOMPARE(s.LanguageFlag, std::string("English"));
    QCOMPARE(s.LanguageIndex, 0);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(QFileInfo(path).path()));
  }

  // Each row: the file, then the four settings and the language index that
  // loading gives.
  void load_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("commNo");
    QTest::addColumn<QString>("baudRate");
    QTest::addColumn<int>("baudRateNo");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("language");

    QTest::newRow("all four, as written by the tool")
        << QByteArray("[General]\nScanCommNo=3\nScanBaudRateNo=7\nScanBaudRate=\"38400,e,8,1\"\nLanguageFlag=ChineseBIG5\n")
        << 3 << "38400,e,8,1" << 7 << "ChineseBIG5" << 2;
    QTest::newRow("Simplified Chinese") << QByteArray("[General]\nLanguageFlag=ChineseGB\n") << 0 << "19200,e,8,1"
                                        << 5 << "ChineseGB" << 1;
    QTest::newRow("language text in other case is kept, English shown")
        << QByteArray("[General]\nLanguageFlag=chinesegb\n") << 0 << "19200,e,8,1" << 5 << "chinesegb" << 0;
    QTest::newRow("unknown language text is kept")
        << QByteArray("[General]\nLanguageFlag=Klingon\n") << 0 << "19200,e,8,1" << 5 << "Klingon" << 0;
    QTest::newRow("unquoted text with commas")
        << QByteArray("[General]\nScanBaudRate=115200,n,8,1\nScanBaudRateNo=10\n") << 0 << "115200,n,8,1" << 10
        << "English" << 0;
    QTest::newRow("negative port number is taken as read")
        << QByteArray("[General]\nScanCommNo=-4\n") << -4 << "19200,e,8,1" << 5 << "English" << 0;

    // The first unreadable value ends the reading: the values before it are
    // kept, the ones after it stay at their defaults.
    QTest::newRow("port number as text: all defaults")
        << QByteArray("[General]\nScanCommNo=COM3\nScanBaudRate=\"38400,e,8,1\"\nScanBaudRateNo=7\nLanguageFlag=ChineseGB\n")
        << 0 << "19200,e,8,1" << 5 << "English" << 0;
    QTest::newRow("port number in hex: all defaults")
        << QByteArray("[General]\nScanCommNo=0x3\nLanguageFlag=ChineseGB\n") << 0 << "19200,e,8,1" << 5 << "English"
        << 0;
    QTest::newRow("port number beyond 32 bits: all defaults")
        << QByteArray("[General]\nScanCommNo=4294967299\nLanguageFlag=ChineseGB\n") << 0 << "19200,e,8,1" << 5
        << "English" << 0;
    QTest::newRow("baud-rate text not text: port only")
        << QByteArray("[General]\nScanCommNo=3\nScanBaudRate=@ByteArray(38400)\nLanguageFlag=ChineseGB\n") << 3
        << "19200,e,8,1" << 5 << "English" << 0;
    QTest::newRow("index not a whole number: language not read")
        << QByteArray("[General]\nScanCommNo=3\nScanBaudRate=\"9600,e,8,1\"\nScanBaudRateNo=3.0\nLanguageFlag=ChineseGB\n")
        << 3 << "9600,e,8,1" << 3 << "English" << 0;
    QTest::newRow("language not text: ports read, English")
        << QByteArray("[General]\nScanCommNo=3\nScanBaudRate=\"9600,e,8,1\"\nScanBaudRateNo=3\nLanguageFlag=@Size(1 2)\n")
        << 3 << "9600,e,8,1" << 3 << "English" << 0;

    // Text and index always name the same entry.
    QTest::newRow("index out of range follows the text")
        << QByteArray("[General]\nScanBaudRate=\"38400,e,8,1\"\nScanBaudRateNo=42\n") << 0 << "38400,e,8,1" << 7
        << "English" << 0;
    QTest::newRow("negative index without text: defaults")
        << QByteArray("[General]\nScanBaudRateNo=-1\n") << 0 << "19200,e,8,1" << 5 << "English" << 0;
    QTest::newRow("index disagreeing with the text follows the text")
        << QByteArray("[General]\nScanBaudRate=\"4800,n,8,1\"\nScanBaudRateNo=11\n") << 0 << "4800,n,8,1" << 0
        << "English" << 0;
    QTest::newRow("unknown text: both defaults")
        << QByteArray("[General]\nScanBaudRate=\"19200,E,8,1\"\nScanBaudRateNo=3\n") << 0 << "19200,e,8,1" << 5
        << "English" << 0;
  }
  void load() {
    QFETCH(QByteArray, file);
    QFETCH(int, commNo);
    QFETCH(QString, baudRate);
    QFETCH(int, baudRateNo);
    QFETCH(QString, flag);
    QFETCH(int, language);
    const QString path = fileWith(file);
    IniSettingsStore store(path.toStdString());
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, commNo);
    QCOMPARE(QString::fromStdString(s.ScanBaudRate), baudRate);
    QCOMPARE(s.ScanBaudRateNo, baudRateNo);
    QCOMPARE(QString::fromStdString(s.LanguageFlag), flag);
    QCOMPARE(s.LanguageIndex, language);
    QCOMPARE(ReadAll(path), file);  // reading never writes
  }

  // A save writes its values and keeps every other group and value.
  void savesKeepTheRestOfTheFile() {
    const QString path = fileWith(
        "[General]\nLanguageFlag=ChineseGB\nSomethingElse=kept\n\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM3=/dev/ttyS4\n");
    IniSettingsStore store(path.toStdString());
    SharedState s;
    s.ScanCommNo = 3;
    s.ScanBaudRate = "38400,e,8,1";
    s.ScanBaudRateNo = 7;
    s.LanguageFlag = "English";  // not written by the scan's save
    store.SaveScanSettings(s);

    QSettings raw(path, QSettings::IniFormat);
    QCOMPARE(raw.status(), QSettings::NoError);
    QCOMPARE(raw.value("ScanCommNo").toString(), QStringLiteral("3"));
    QCOMPARE(raw.value("ScanBaudRateNo").toString(), QStringLiteral("7"));
    QCOMPARE(raw.value("ScanBaudRate").toString(), QStringLiteral("38400,e,8,1"));
    QCOMPARE(raw.value("LanguageFlag").toString(), QStringLiteral("ChineseGB"));
    QCOMPARE(raw.value("SomethingElse").toString(), QStringLiteral("kept"));
    QCOMPARE(raw.value("Ports/COM1").toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(raw.value("Ports/COM3").toString(), QStringLiteral("/dev/ttyS4"));
    QVERIFY(ReadAll(path).contains("ScanCommNo=3\n"));

    s.LanguageFlag = "ChineseBIG5";
    store.SaveLanguage(s);
    SharedState back = Changed();
    store.LoadSettings(back);
    QCOMPARE(back.ScanCommNo, 3);
    QCOMPARE(back.ScanBaudRate, std::string("38400,e,8,1"));
    QCOMPARE(back.ScanBaudRateNo, 7);
    QCOMPARE(back.LanguageFlag, std::string("ChineseBIG5"));
    QCOMPARE(back.LanguageIndex, 2);
    QSettings again(path, QSettings::IniFormat);
    QCOMPARE(again.value("Ports/COM1").toString(), QStringLiteral("/dev/ttyUSB0"));
  }

  // The language save writes that one value only; the first save creates
  // the folder and the file.
  void languageSaveWritesOnlyTheLanguage() {
    const QString path = freshPath();
    IniSettingsStore store(path.toStdString());
    SharedState s;
    s.LanguageFlag = "ChineseGB";
    store.SaveLanguage(s);
    QSettings raw(path, QSettings::IniFormat);
    QCOMPARE(raw.allKeys(), QStringList{QStringLiteral("LanguageFlag")});
    QCOMPARE(raw.value("LanguageFlag").toString(), QStringLiteral("ChineseGB"));
  }

  // Files the store must not touch: one QSettings cannot parse (a write would
  // drop what it did not understand) and one without write permission.
  void unparsableFileIsNeverWritten_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("line without '='") << QByteArray("[General]\nScanCommNo=3\nLanguageFlag\n[Ports]\nCOM1=/dev/ttyS0\n");
    QTest::newRow("unclosed group") << QByteArray("[Ports\nCOM1=/dev/ttyS0\n");
    QTest::newRow("binary junk") << QByteArray("\x00\x01\x7f\xff\xfe\n[\n=\x80\x81\n", 12);
  }
  void unparsableFileIsNeverWritten() {
    QFETCH(QByteArray, file);
    const QString path = fileWith(file);
    IniSettingsStore store(path.toStdString());
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, 0);
    QCOMPARE(s.ScanBaudRateNo, 5);
    QCOMPARE(s.LanguageIndex, 0);
    s.LanguageFlag = "ChineseGB";
    store.SaveLanguage(s);
    store.SaveScanSettings(s);
    QCOMPARE(ReadAll(path), file);
  }

  void readOnlyFileIsReadButNotWritten() {
    const QByteArray content("[General]\nLanguageFlag=ChineseGB\nScanCommNo=2\n");
    const QString path = fileWith(content);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    IniSettingsStore store(path.toStdString());
    SharedState s;
    store.LoadSettings(s);
    QCOMPARE(s.LanguageIndex, 1);
    QCOMPARE(s.ScanCommNo, 2);
    s.LanguageFlag = "English";
    s.ScanCommNo = 7;
    store.SaveLanguage(s);
    store.SaveScanSettings(s);
    QCOMPARE(ReadAll(path), content);
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{QStringLiteral("Kestrin_Tools.conf")});
  }

  // Nowhere to write (the folder's place is taken by a file), and a path
  // that is a folder: silent, nothing changes.
  void unwritablePlacesAreSilent() {
    const QString blocker = dir_.filePath(QStringLiteral("blocker"));
    WriteAll(blocker, "not a folder");
    IniSettingsStore nowhere((blocker + QStringLiteral("/Kestrin_Tools.conf")).toStdString());
    SharedState s;
    s.ScanCommNo = 9;
    nowhere.SaveScanSettings(s);
    nowhere.SaveLanguage(s);
    nowhere.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, 0);
    QCOMPARE(ReadAll(blocker), QByteArray("not a folder"));

    const QString folder = dir_.filePath(QStringLiteral("folder.conf"));
    QVERIFY(QDir().mkpath(folder));
    IniSettingsStore onFolder(folder.toStdString());
    onFolder.SaveLanguage(s);
    onFolder.LoadSettings(s);
    QCOMPARE(s.LanguageIndex, 0);
    QVERIFY(QFileInfo(folder).isDir());
  }

  // The store's logic over a place with typed values (the registry's way):
  // a number kept as text is of the wrong type there and ends the reading;
  // a text kept as a number likewise.
  void typedPlaceStopsAtTheFirstValueOfTheWrongType_data() {
    QTest::addColumn<QVariant>("commNo");
    QTest::addColumn<QVariant>("language");
    QTest::addColumn<int>("expectedCommNo");
    QTest::addColumn<int>("expectedBaudNo");
    QTest::addColumn<int>("expectedLanguage");
    QTest::newRow("all typed") << QVariant(7) << QVariant(QStringLiteral("ChineseBIG5")) << 7 << 9 << 2;
    QTest::newRow("number as text") << QVariant(QStringLiteral("7")) << QVariant(QStringLiteral("ChineseBIG5")) << 0
                                    << 5 << 0;
    QTest::newRow("language as number") << QVariant(7) << QVariant(2) << 7 << 9 << 0;
  }
  void typedPlaceStopsAtTheFirstValueOfTheWrongType() {
    QFETCH(QVariant, commNo);
    QFETCH(QVariant, language);
    QFETCH(int, expectedCommNo);
    QFETCH(int, expectedBaudNo);
    QFETCH(int, expectedLanguage);
    auto backend = std::make_unique<TypedBackend>();
    backend->values = {{"ScanCommNo", commNo},
                       {"ScanBaudRate", QStringLiteral("57600,e,8,1")},
                       {"ScanBaudRateNo", 9},
                       {"LanguageFlag", language}};
    StoredSettings store(std::move(backend));
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, expectedCommNo);
    QCOMPARE(s.ScanBaudRateNo, expectedBaudNo);
    QCOMPARE(s.LanguageIndex, expectedLanguage);
  }

  // The three scan values go in one step, in their order; the language alone.
  void writesAreOneStepEach() {
    auto owned = std::make_unique<TypedBackend>();
    TypedBackend& backend = *owned;
    StoredSettings store(std::move(owned));
    SharedState s;
    s.ScanCommNo = 4;
    s.ScanBaudRate = "9600,n,8,1";
    s.ScanBaudRateNo = 2;
    store.SaveScanSettings(s);
    store.SaveLanguage(s);
    QCOMPARE(backend.writes, (std::vector<std::vector<QString>>{{"ScanCommNo", "ScanBaudRateNo", "ScanBaudRate"},
                                                                {"LanguageFlag"}}));
    QCOMPARE(backend.values["ScanCommNo"].typeId(), int(QMetaType::Int));
    QCOMPARE(backend.values["ScanBaudRate"].typeId(), int(QMetaType::QString));
  }

  // The [Ports] group as the port map receives it; settings that cannot be
  // looked at give a reason and no ports, and never throw.
  void portsGroup() {
    IniSettingsStore none(freshPath().toStdString());
    QVERIFY(!none.LoadPorts().present);
    QVERIFY(none.LoadPorts().error.empty());

    IniSettingsStore some(fileWith("[Ports]\nCOM1=/tmp/kestrin-a\nCOM16=/dev/ttyUSB7\nCOM3=\nOther=x\n").toStdString());
    const link::PortsGroup g = some.LoadPorts();
    QVERIFY(g.present && g.error.empty());
    QCOMPARE(g.ports, (std::map<int, std::string>{{1, "/tmp/kestrin-a"}, {16, "/dev/ttyUSB7"}}));

    const QString loop = freshPath();
    QDir().mkpath(QFileInfo(loop).path());
    QVERIFY(QFile::link(loop, loop));  // a link to itself
    IniSettingsStore looped(loop.toStdString());
    const link::PortsGroup broken = looped.LoadPorts();
    QVERIFY(!broken.present);
    QVERIFY2(QByteArray::fromStdString(broken.error).contains("cannot be read"), broken.error.c_str());
    SharedState s = Changed();
    looped.LoadSettings(s);  // defaults, no throw
    QCOMPARE(s.ScanCommNo, 0);
  }

  // Reading writes nothing: lookups work where no temporary file can be made,
  // and a file changed by another program between two lookups, even to the
  // same size within the same millisecond, is read anew each time, a broken
  // one as broken.
  void readingWritesNothing() {
    const QString path = fileWith("[General]\nScanCommNo=3\n[Ports]\nCOM1=/dev/ttyA\n");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/proc");  // there, and no file can be made in it
    IniSettingsStore store(path.toStdString());
    for (int i = 0; i < 3; ++i) {
      const link::PortsGroup g = store.LoadPorts();
      QVERIFY2(g.error.empty(), g.error.c_str());
      QCOMPARE(g.ports, (std::map<int, std::string>{{1, "/dev/ttyA"}}));
    }
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, 3);

    WriteAll(path, "[General]\nScanCommNo=3\n[Ports]\nCOM1=/dev/ttyB\n");
    QCOMPARE(store.LoadPorts().ports, (std::map<int, std::string>{{1, "/dev/ttyB"}}));
    WriteAll(path, "[General]\nScanCommNo=3\n[Ports\nCOM1=/dev/ttyBB\n");
    QVERIFY(!store.LoadPorts().error.empty());
    QVERIFY(!store.LoadPorts().error.empty());
    WriteAll(path, "[General]\nScanCommNo=4\n[Ports]\nCOM1=/dev/ttyC\n");

    s.LanguageFlag = "ChineseGB";
    store.SaveLanguage(s);
    s = Changed();
    store.LoadSettings(s);
    qputenv("TMPDIR", oldTmp);
    QCOMPARE(s.ScanCommNo, 4);
    QCOMPARE(s.LanguageIndex, 1);
    QCOMPARE(store.LoadPorts().ports, (std::map<int, std::string>{{1, "/dev/ttyC"}}));
  }

  // A settings file that is a FIFO, a device or larger than 1 MB is never
  // opened or read: loading gives the defaults at once, the port lookup says
  // why, and nothing is written over it.
  void onlySmallRegularFilesAreRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("a FIFO") << "fifo" << QByteArray("not a regular file");
    QTest::newRow("a link to /dev/zero") << "zero" << QByteArray("not a regular file");
    QTest::newRow("2 MB of settings") << "large" << QByteArray("larger than 1 MB");
  }
  void onlySmallRegularFilesAreRead() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, why);
    const QString path = freshPath();
    QDir().mkpath(QFileInfo(path).path());
    if (kind == "fifo") QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    if (kind == "zero") QVERIFY(QFile::link("/dev/zero", path));
    if (kind == "large") {
      // Well-formed, so that only its size keeps it out.
      QByteArray text = "[General]\nScanCommNo=3\nLanguageFlag=ChineseBIG5\n[Ports]\nCOM1=/dev/ttyUSB0\n[Padding]\n";
      for (int i = 0; text.size() <= 2 * 1024 * 1024; ++i) text += "Key" + QByteArray::number(i) + "=" + QByteArray(40, 'x') + "\n";
      WriteAll(path, text);
    }
    const QByteArray before = kind == "large" ? ReadAll(path) : QByteArray();

    IniSettingsStore store(path.toStdString());
    SharedState s = Changed();
    store.LoadSettings(s);
    QCOMPARE(s.ScanCommNo, 0);
    QCOMPARE(s.LanguageIndex, 0);
    const link::PortsGroup g = store.LoadPorts();
    QVERIFY(!g.present);
    QVERIFY2(QByteArray::fromStdString(g.error).endsWith(": " + why), g.error.c_str());
    QVERIFY(!store.LoadWindowPlace("TagListWindow"));
    s.LanguageFlag = "ChineseGB";
    store.SaveLanguage(s);
    store.SaveWindowPlace("TagListWindow", WindowPlace{1, 2, 3, 4});
    if (kind == "large") QVERIFY(ReadAll(path) == before);
    if (kind == "fifo") QVERIFY(!QFileInfo(path).isFile() && QFileInfo(path).exists());
    if (kind == "zero") QCOMPARE(QFileInfo(path).symLinkTarget(), QStringLiteral("/dev/zero"));
  }

  // The default settings file is named without being opened: a FIFO there
  // does not hold the start.
  void aFifoAtTheDefaultPlaceIsNotOpened() {
    QTemporaryDir home;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir(home.path()).mkpath("Tolvane"));
    const QString fifo = home.filePath("Tolvane/Kestrin_Tools.conf");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const std::string path = DefaultSettingsPath();
    std::unique_ptr<SettingsStore> store = MakeSettingsStore();
    SharedState s = Changed();
    store->LoadSettings(s);
    qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(QString::fromStdString(path), fifo);
    QCOMPARE(s.ScanCommNo, 0);
  }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
