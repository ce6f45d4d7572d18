// What a reader operation works with (OpContext): the link, the shared state
// (the port in use and its serial setting, whether tag reading holds the
// port), the settings store the scan keeps its find in, and who is told of the
// operation's progress (OperationEvents) and of the tags it reads
// (TagListener). No window is involved: every front end calls the operations
// with one of these; the window's handlers build theirs from the window's
// context.
#pragma once

#include <string>

#include "core/settings_store.h"
#include "core/state.h"
#include "core/tag_listener.h"
#include "link/link.h"

namespace kestrin::reader {

struct Outcome;

// The progress of an operation, as it happens. Every call has a default that
// ignores it; a front end overrides what it shows.
class OperationEvents {
 public:
  virtual ~OperationEvents() = default;
  // A port did not open (`error` says why); the operation goes on where it can.
  virtual void portNotOpened(int /*port*/, const link::OpenError& /*error*/) {}
  // The scan: a port is about to be opened at serial setting `index`.
  virtual void trying(int /*port*/, int /*index*/) {}
  // The scan: the port opened; its probes follow.
  virtual void probing(int /*port*/) {}
  // The scan: a reader answered the probe (the outcome holds where, its ID
  // and serial number); its version is asked for next.
  virtual void readerAnswered(const Outcome& /*o*/) {}
  // The scan: the reader told its version (in the outcome); its port is still
  // open.
  virtual void versionRead(const Outcome& /*o*/) {}
};

struct OpContext {
  link::Link& link;
  SharedState& state;
  SettingsStore& settings;
  // Told of the operation's progress; may be null.
  OperationEvents* events = nullptr;
  // Told of every tag read; may be null.
  TagListener* tags = nullptr;
  // The port in use is already open (a tag reading holds it, between two of
  // its polls) and stays open: a one-shot operation runs its exchange on it
  // without opening or closing it.
  bool onOpenPort = false;

  void sleep(int ms) { link.clock().sleepMs(ms); }
  // Lets the front end handle its pending events once.
  void serviceEvents() { link.hook().serviceEvents(); }
  OperationEvents& told() {
    static OperationEvents none;
    return events ? *events : none;
  }
};

}  // namespace kestrin::reader
