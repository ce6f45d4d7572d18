// Time and event servicing for a program with a Qt event loop.
#pragma once

#include <QElapsedTimer>

#include "link/clock.h"

namespace kestrin::link {

// Pauses of 10 ms or more run a local event loop that handles events as they
// arrive: the window stays painted, its timers tick, and during tag reading
// (the window enabled) the stop click is handled at once. While a one-shot
// operation has the window disabled, input that arrives meanwhile is dropped
// (as a disabled window drops it) rather than held back and delivered once
// the window is enabled again. Shorter pauses block.
class EventLoopClock : public Clock {
 public:
  EventLoopClock();
  uint32_t nowMs() override;
  void sleepMs(int ms) override;

 private:
  QElapsedTimer timer_;
};

// Handles the pending events of the application once.
class ProcessEventsHook : public EventHook {
 public:
  void serviceEvents() override;
};

}  // namespace kestrin::link
