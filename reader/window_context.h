// What the window's handlers work with: the link, the window (through View),
// the shared state and the settings store.
#pragma once

#include <string>

#include "core/settings_store.h"
#include "core/state.h"
#include "core/tag_listener.h"
#include "core/view.h"
#include "link/link.h"
#include "reader/operation_context.h"

namespace kestrin::reader {

struct Context {
  link::Link& link;
  View& view;
  SharedState& state;
  SettingsStore& settings;
  // Told of every tag read; may be null.
  TagListener* tags = nullptr;

  link::Clock& clock() { return link.clock(); }
  void sleep(int ms) { link.clock().sleepMs(ms); }
  // Lets the front end handle its pending events once (paints, timer ticks,
  // clicks on enabled controls).
  void serviceEvents() { link.hook().serviceEvents(); }
  // What the operations themselves are given: everything but the window.
  OpContext ops(OperationEvents* events) { return OpContext{link, state, settings, events, tags}; }
};

// The text of a catalogue row in the current language (code-page bytes).
std::string Row(const Context& c, int row);

}  // namespace kestrin::reader
