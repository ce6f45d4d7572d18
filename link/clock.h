// Time and the window's event servicing, injectable so that tests run in
// virtual time.
#pragma once

#include <cstdint>

namespace kestrin::link {

class Clock {
 public:
  virtual ~Clock() = default;
  // A monotonic millisecond counter; it may wrap (differences are unsigned).
  virtual uint32_t nowMs() = 0;
  // A pause of the link's pacing.
  virtual void sleepMs(int ms) = 0;
};

// Lets the window handle its pending messages (paints, timer ticks, clicks on
// enabled controls).
class EventHook {
 public:
  virtual ~EventHook() = default;
  virtual void serviceEvents() = 0;
};

// A real monotonic clock whose pauses block the calling thread.
class SteadyClock : public Clock {
 public:
  SteadyClock();
  uint32_t nowMs() override;
  void sleepMs(int ms) override;
};

class NoEvents : public EventHook {
 public:
  void serviceEvents() override {}
};

}  // namespace kestrin::link
