/*
 * Starts the program and turns escaping exceptions into messages. RunApplication checks for a
 * display and builds the catalogue. It then creates the Application, warns about an unusable
 * settings file, and builds the settings store, tone player, main window and companions. A factory
 * builds the controller with the companions' taps before the event loop runs. Application::notify
 * catches exceptions thrown by event handlers and hands them to showException. That uses the
 * replaceable reporter, or a message box, or standard error when no widget application exists. An
 * optional start-up probe reports time and memory after the first paint, then clicks btnExit.
 */
#include "shell/application.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include "i18n/catalogue.h"
#include "shell/companions.h"
#include "shell/frm_module.h"
#include "app/frontend.h"
#include "core/small_file.h"
#include "core/stored_settings.h"
#include "core/state.h"
#include "shell/tone.h"

namespace kestrin {
namespace {

// A function-local static, so the reporter outlives the Application object and serves the static
// methods.
Application::ExceptionReporter& Reporter() {
  static Application::ExceptionReporter reporter;
  return reporter;
}

// Parses "VmRSS:    12345 kB": mid(6) and trimming leave "12345 kB", and the first field gives
// 12345. It returns -1 when the file cannot be opened or has no such line.
long ResidentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The start-up probe: once the window has been painted the first time,
// report the moment and the resident size, then leave by btnExit.
class StartupProbe : public QObject {
 public:
  // Parented to the window, so it is deleted with it.
  explicit StartupProbe(TfrmModule& window) : QObject(&window), window_(window) { window.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      // Deferred by a zero timer so the first paint completes before the report; returning false
      // lets every event through.
      QTimer::singleShot(0, this, [this] { report(); });
    }
    return false;
  }

 private:
  void report() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds become one count: tv_sec 2 and tv_nsec 5 give 2000000005.
    std::fprintf(stderr, "shown realtime_ns=%lld rss_kb=%ld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, ResidentKilobytes());
    std::fflush(stderr);
    // With no child named btnExit the program keeps running.
    if (auto* exit = window_.findChild<QAbstractButton*>(QStringLiteral("btnExit"))) exit->click();
  }

  TfrmModule& window_;
  bool reported_ = false;
};

void ArmStartupProbe(TfrmModule& window) {
  // Only the exact value "1" arms the probe.
  if (qEnvironmentVariable("KESTRIN_STARTUP_PROBE") == QLatin1String("1")) new StartupProbe(window);
}

// A settings file that is there but may not be read (a FIFO, a device,
// larger than 1 MB) is not used: the window starts with the defaults, and
// says why on standard error.
void ReportUnusableSettingsFile() {
  const std::string path = DefaultSettingsPath();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link is not skipped as missing; only an
  // absent path is silent.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return;
  if (const Error problem = SmallFileProblem(path))
    std::fprintf(stderr, "kestrin-tools: the settings file %s is not used: %s\n", path.c_str(),
                 problem.message.c_str());
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

// An exception stops here instead of leaving the event loop; the event counts as unhandled and the
// loop goes on.
bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    showException(QStringLiteral("Unknown exception."));
  }
  return false;
}

void Application::setExceptionReporter(ExceptionReporter reporter) { Reporter() = std::move(reporter); }

void Application::showException(const QString& message) {
  if (Reporter()) {
    Reporter()(message);
    return;
  }
  // When Application's construction threw, there is no instance, and the message goes to standard
  // error.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(), message);
  else
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

std::unique_ptr<Controller> MakeReaderSide(View& view, SettingsStore& store, const Taps& taps) {
  auto frontend = std::make_unique<app::Frontend>(view, State(), store);
  frontend->link().setTrafficObserver(taps.traffic);
  frontend->context().tags = taps.tags;
  return frontend;
}

// Starts at 1 to skip the program name.
bool HaveDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int RunApplication(int argc, char** argv, ControllerFactory makeController) {
  // Checked before any QApplication exists, so the explanation can be printed first.
  if (!HaveDisplay(argc, argv)) {
    std::fprintf(stderr,
                 "kestrin-tools: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it on a desktop, under a virtual X server (xvfb-run kestrin-tools),\n"
                 "or without a screen with QT_QPA_PLATFORM=offscreen.\n");
    return 1;
  }
  // The catalogue is built before anything else runs.
  MessageTable();

  // QApplication keeps argc by reference, so the copy is declared before app and outlives it.
  int qtArgc = argc;
  // Declared outside the try so that app is still alive at showException below and a message box
  // can appear.
  std::unique_ptr<Application> app;
  QString failure;
  try {
    app = std::make_unique<Application>(qtArgc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin Tools"));

    ReportUnusableSettingsFile();
    std::unique_ptr<SettingsStore> settings = MakeSettingsStore();
    SettingsStore& store = *settings;
    std::unique_ptr<TonePlayer> tones = MakeTonePlayer();
    TfrmModule window(State(), store, *tones);
    Companions companions(window, State(), store);
    std::unique_ptr<Controller> controller;
    if (makeController) controller = makeController(window, store, Taps{&companions.tags(), &companions.traffic()});
    // Locals die in reverse order, so controller goes before window; clearing the pointer first
    // keeps the window from reaching a destroyed controller.
    window.setController(controller.get());
    ArmStartupProbe(window);
    window.show();
    // The loop's exit code is not used; a normal end returns 0.
    app->exec();
    window.setController(nullptr);
    return 0;
  } catch (const std::exception& e) {
    failure = QString::fromLocal8Bit(e.what());
  } catch (...) {
    failure = QStringLiteral("Unknown exception.");
  }
  // Shown in the exception box, said on standard error, and the exit code
  // tells a script or a service manager that the program failed.
  std::fprintf(stderr, "kestrin-tools: %s\n", failure.toLocal8Bit().constData());
  Application::showException(failure);
  return 1;
}

}  // namespace kestrin
