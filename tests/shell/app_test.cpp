// The program from its entry: settings loaded before the reader logic is
// made, only btnExit ends it, exit code 0; the real binary with and without a
// display.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

#include "shell/application.h"
#include "core/ini_settings_store.h"
#include "core/state.h"

using namespace kestrin;

namespace {

// A writable argc/argv pair for RunApplication: the name lives in the struct's own buffer and argv
// ends with a null pointer, so both stay valid for as long as the Args object does.
struct Args {
  char name[16] = "kestrin-tools";
  char* argv[2] = {name, nullptr};
  int argc = 1;
};

// The path of the built program comes from the KESTRIN_BIN_DIR macro at compile time; both binary
// tests start it from there.
const QString kBinary = QStringLiteral(KESTRIN_BIN_DIR "/kestrin-tools");

}  // namespace

// config_ lives as long as the test object, so every test sees the same private XDG_CONFIG_HOME.
class AppTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

 private slots:
  // The program's own settings file, never the user's.
  void initTestCase() {
    QVERIFY(config_.isValid());
    // This must be set before any settings path is computed; the check below proves
    // DefaultSettingsPath follows it.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    QVERIFY(QString::fromStdString(DefaultSettingsPath()).startsWith(config_.path()));
  }

  void runsUntilExit() {
    const QString path = QString::fromStdString(DefaultSettingsPath());
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Baud index 8 and the BIG5 language in the file are what the factory must already see: the
    // test expects LanguageIndex 2 and combo index 8.
    f.write("[General]\nScanBaudRate=\"57600,n,8,1\"\nScanBaudRateNo=8\nLanguageFlag=ChineseBIG5\n[Ports]\nCOM1=/dev/null\n");
    f.close();
    // Set to true beforehand so the factory can tell whether startup cleared it.
    State().ReaderFound = true;

    struct Seen {
      int language = -1, selected = -1;
      bool storeGiven = false, closeRefused = false, readerFoundCleared = false;
      QString appName, title;
    } seen;
    Args a;
    const int rc = RunApplication(a.argc, a.argv, [&](View& view, SettingsStore& given, const Taps&) {
      auto& store = dynamic_cast<IniSettingsStore&>(given);
      seen.language = State().LanguageIndex;
      seen.selected = view.selectedIndex(Ctl::cmbBaudRate);
      seen.readerFoundCleared = !State().ReaderFound;
      seen.storeGiven = !store.path().empty();
      auto* window = dynamic_cast<QWidget*>(&view);
      // The zero-delay timer runs once the event loop is up. It checks that close() is refused
      // while the window stays visible, then clicks btnExit, which is the only way out and makes
      // rc 0.
      QTimer::singleShot(0, window, [&seen, window] {
        seen.appName = QCoreApplication::applicationName();
        seen.title = window->windowTitle();
        seen.closeRefused = !window->close() && window->isVisible();
        window->findChild<QPushButton*>(QStringLiteral("btnExit"))->click();
      });
      return std::unique_ptr<Controller>();
    });
    QCOMPARE(rc, 0);
    QCOMPARE(seen.language, 2);
    QCOMPARE(seen.selected, 8);
    QVERIFY(seen.readerFoundCleared);
    QVERIFY(seen.storeGiven);
    QVERIFY(seen.closeRefused);
    QCOMPARE(seen.appName, QStringLiteral("Kestrin Tools"));
    QCOMPARE(seen.title, QStringLiteral("Kestrin 工具程式 R0185"));
  }

  // An exception while starting is shown, and the program ends with 1.
  void exceptionAtStartIsShown() {
    QStringList shown;
    // The message is caught instead of being shown. The reporter is reset afterwards so later
    // tests get the default one.
    Application::setExceptionReporter([&](const QString& m) { shown << m; });
    Args a;
    const int rc = RunApplication(a.argc, a.argv, [](View&, SettingsStore&, const Taps&) -> std::unique_ptr<Controller> {
      throw std::runtime_error("no reader logic today");
    });
    Application::setExceptionReporter({});
    QCOMPARE(rc, 1);
    QCOMPARE(shown, QStringList{QStringLiteral("no reader logic today")});
  }

  // The real program: up, shown, out by btnExit with exit code 0.
  void binaryExitsWithZero() {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // With this variable the binary is expected to end by itself with code 0 after printing "shown
    // realtime_ns=". The empty config home shows that nothing is written.
    env.insert(QStringLiteral("KESTRIN_STARTUP_PROBE"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(kBinary, {});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardError().contains("shown realtime_ns="));
    QVERIFY(QDir(home.path()).isEmpty());  // nothing written on the way
  }

  void binaryWithoutDisplaySaysHow() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All display variables are removed, so the program must fail with 1 and name xvfb-run and
    // offscreen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(kBinary, {});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("xvfb-run") && err.contains("QT_QPA_PLATFORM=offscreen"), err.constData());
  }
};

// There is no test-made QApplication here, because RunApplication creates its own.
QTEST_APPLESS_MAIN(AppTest)
#include "app_test.moc"
