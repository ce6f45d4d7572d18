// The program as shipped (RunApplication with the front end every program
// wires), plus a driver for the soak: once the window is up it clicks "Scan
// Reader" and then "Read TAG", both through the window's own buttons, so that
// tag reading runs until the process is ended from outside (bench/soak.sh).
// Everything else, settings included, is the real program's.
#include <QAbstractButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "app/frontend.h"
#include "core/state.h"
#include "shell/application.h"

using namespace kestrin;

namespace {

void Click(QWidget* window, const char* name) {
  if (auto* b = window->findChild<QAbstractButton*>(QString::fromLatin1(name))) b->click();
}

}  // namespace

int main(int argc, char** argv) {
  return RunApplication(argc, argv, [](View& view, SettingsStore& store, const Taps& taps) {
    auto* window = dynamic_cast<QWidget*>(&view);
    QTimer::singleShot(500, window, [window] {
      Click(window, "btnScan");
      std::fprintf(stderr, "scan: reader %s\n", State().ReaderFound ? "found" : "not found");
      std::fflush(stderr);
      // Runs the reading inside this click until the process is ended.
      Click(window, "btnReadCard");
    });
    // Wired as the program wires it (shell/main.cpp).
    auto frontend = std::make_unique<app::Frontend>(view, State(), store);
    frontend->link().setTrafficObserver(taps.traffic);
    frontend->context().tags = taps.tags;
    return frontend;
  });
}
