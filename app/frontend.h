// The window's reader side: its serial line (app/serial_line.h) and the
// controller that routes the window's clicks and scroll-bar changes to the
// window's handlers.
#pragma once

#include "app/controller.h"
#include "app/serial_line.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/view.h"

namespace kestrin::app {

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
