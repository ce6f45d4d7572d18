// Program entry: the application object, the main window and the message loop.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

#include "core/settings_store.h"
#include "core/tag_listener.h"
#include "core/view.h"
#include "link/traffic.h"

namespace kestrin {

// Where the reader logic reports what the companion windows show: every tag
// the TAG ID panel shows, and every exchange and opening of a port.
struct Taps {
  TagListener* tags = nullptr;
  link::TrafficObserver* traffic = nullptr;
};

// Makes the reader logic for the window, once the window exists and its
// settings are loaded. The window sends it the clicks and scroll-bar changes
// of the reader operations; it keeps the store for the writes of the scan.
using ControllerFactory =
    std::function<std::unique_ptr<Controller>(View& view, SettingsStore& store, const Taps& taps)>;

// The whole program: checks for a display, builds the application ("Kestrin
// Tools"), the settings store and the window (whose creation loads the
// settings), hands the window to the controller, shows it and runs the
// message loop until btnExit closes it. Returns 0, or 1 when there is no
// display to show the window on. Without a factory, reader-operation clicks do
// nothing.
//
// With KESTRIN_STARTUP_PROBE=1 in the environment the program, once its
// window is shown and painted, writes one line "shown realtime_ns=N rss_kb=N"
// to stderr and clicks btnExit (used by the start-up benchmark).
int RunApplication(int argc, char** argv, ControllerFactory makeController = {});

// The window's reader side as the program wires it: the front end of this
// machine (app::Frontend) with the companion windows' taps attached.
std::unique_ptr<Controller> MakeReaderSide(View& view, SettingsStore& store, const Taps& taps);

// Whether Qt can find a screen: a platform named on the command line or in
// QT_QPA_PLATFORM, or an X11 or Wayland display.
bool HaveDisplay(int argc, char** argv);

// The application object. An exception that escapes an event handler is shown
// in a message box, and the program goes on.
class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // How an exception's message reaches the operator: a message box unless
  // replaced (tests).
  using ExceptionReporter = std::function<void(const QString& message)>;
  static void setExceptionReporter(ExceptionReporter reporter);
  static void showException(const QString& message);
};

}  // namespace kestrin
