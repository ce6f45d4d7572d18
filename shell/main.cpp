// kestrin-tools: finds a Kestrin reader on a serial port, reads tags and
// configures the reader.
#include <memory>

#include "app/frontend.h"
#include "shell/application.h"

int main(int argc, char** argv) {
  return kestrin::RunApplication(argc, argv, [](kestrin::View& view, kestrin::SettingsStore& store,
                                              const kestrin::Taps& taps) {
    auto frontend = std::make_unique<kestrin::app::Frontend>(view, kestrin::State(), store);
    frontend->link().setTrafficObserver(taps.traffic);
    frontend->context().tags = taps.tags;
    return frontend;
  });
}
