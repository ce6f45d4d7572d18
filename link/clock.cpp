/*
 * Real clock: a steady_clock millisecond counter cut to 32 bits, plus blocking sleeps.
 * Construction calls TightenTimerSlack.
 */
#include "link/clock.h"
#include "link/timer_slack.h"

#include <chrono>
#include <thread>

namespace kestrin::link {

SteadyClock::SteadyClock() { TightenTimerSlack(); }

uint32_t SteadyClock::nowMs() {
  using namespace std::chrono;
  // Keeping only the low 32 bits makes the counter wrap about every 49.7 days.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kestrin::link
