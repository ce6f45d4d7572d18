/*
 * Builds a default for each part that Parts leaves empty and ties the parts into one link, closing
 * the port when the line is destroyed.
 */
#include "app/serial_line.h"

namespace kestrin::app {

namespace {

std::unique_ptr<link::PortMap> MachineMap(SettingsStore& store) {
  // The map holds a reference to the store, so the store must outlive this line.
  return std::make_unique<link::SystemPortMap>([&store] { return store.LoadPorts(); });
}

}  // namespace

SerialLine::SerialLine(SettingsStore& store, Parts parts)
    : port_(parts.port ? std::move(parts.port) : std::make_unique<link::QtPort>()),
      map_(parts.map ? std::move(parts.map) : MachineMap(store)),
      clock_(parts.clock ? std::move(parts.clock) : std::make_unique<link::EventLoopClock>()),
      link_(*port_, *map_, *clock_, hook_) {}

SerialLine::~SerialLine() {
  if (link_.portOpen()) link_.ClosePort();
}

}  // namespace kestrin::app
