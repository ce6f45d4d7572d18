// kestrin-tools: finds a Kestrin reader on a serial port, reads tags and
// configures the reader.
#include <memory>

#include "link/link.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"
#include "radio/controller.h"
#include "shell/application.h"

namespace {

// The reader logic of the window with the link it owns: the serial port,
// the port map of this machine, a clock whose pauses keep the window painted
// and the hook that services the window while the link waits.
class ReaderSide : public kestrin::Controller {
 public:
  ReaderSide(kestrin::View& view, kestrin::SettingsStore& store)
      : map_([&store] { return store.LoadPorts(); }),
        link_(port_, map_, clock_, hook_),
        controller_(kestrin::reader::Context{link_, view, kestrin::State(), store}) {}
  void click(kestrin::Ctl button) override { controller_.click(button); }
  void changed(kestrin::Ctl bar) override { controller_.changed(bar); }

 private:
  kestrin::link::QtPort port_;
  kestrin::link::SystemPortMap map_;
  kestrin::link::EventLoopClock clock_;
  kestrin::link::ProcessEventsHook hook_;
  kestrin::link::Link link_;
  kestrin::radio::ReaderController controller_;
};

}  // namespace

int main(int argc, char** argv) {
  return kestrin::RunApplication(argc, argv, [](kestrin::View& view, kestrin::SettingsStore& store) {
    return std::make_unique<ReaderSide>(view, store);
  });
}
