// What a front end talks to a reader through, wired as every front end wires
// it: the serial port of this machine, the port map over the settings store,
// a clock whose pauses keep the event loop turning, the hook that services
// pending events while the link waits, and the link. The command line and the
// bridge call the operations over it; the window's Frontend (app/frontend.h)
// adds the controller that routes its clicks to its handlers.
#pragma once

#include <memory>

#include "core/settings_store.h"
#include "link/link.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"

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

}  // namespace kestrin::app
