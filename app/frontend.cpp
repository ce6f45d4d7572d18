#include "app/frontend.h"

namespace kestrin::app {

namespace {

std::unique_ptr<link::PortMap> MachineMap(SettingsStore& store) {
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

Frontend::Frontend(View& view, SharedState& state, SettingsStore& store, Parts parts)
    : line_(store, std::move(parts)), controller_(reader::Context{line_.link(), view, state, store}) {}

}  // namespace kestrin::app
