// What a front end talks to a reader through, wired as every front end wires
// it: the serial port of this machine, the port map over the settings store,
// a clock whose pauses keep the event loop turning, the hook that services
// pending events while the link waits, and the link. The window adds the
// controller that routes its clicks to its handlers; the command line and the
// bridge call the operations with ops().
#pragma once

#include <memory>

#include "app/controller.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/view.h"
#include "link/link.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"
#include "reader/operation_context.h"

namespace kestrin::app {

class SerialLine {
 public:
  // Replacements for the parts of this machine, where a front end or a
  // benchmark needs its own: the serial port (QtPort), the port map (the
  // [Ports] group of the store, else the devices present), the clock
  // (EventLoopClock).
  struct Parts {
    std::unique_ptr<link::Port> port;
    std::unique_ptr<link::PortMap> map;
    std::unique_ptr<link::Clock> clock;
  };
  SerialLine(SettingsStore& store, Parts parts = {});
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  link::Link& link() { return link_; }
  link::PortMap& portMap() { return *map_; }

 private:
  std::unique_ptr<link::Port> port_;
  std::unique_ptr<link::PortMap> map_;
  std::unique_ptr<link::Clock> clock_;
  link::ProcessEventsHook hook_;
  link::Link link_;
};

// The window's reader side: its serial line and the controller.
class Frontend : public Controller {
 public:
  using Parts = SerialLine::Parts;
  Frontend(View& view, SharedState& state, SettingsStore& store, Parts parts = {});

  void click(Ctl button) override { controller_.click(button); }
  reader::ShownOutcome run(Ctl button) { return controller_.run(button); }
  void changed(Ctl bar) override { controller_.changed(bar); }

  link::Link& link() { return line_.link(); }
  link::PortMap& portMap() { return line_.portMap(); }
  reader::Context& context() { return controller_.context(); }
  ReaderController& controller() { return controller_; }

 private:
  SerialLine line_;
  ReaderController controller_;
};

}  // namespace kestrin::app
