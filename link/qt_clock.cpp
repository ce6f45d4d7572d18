/*
 * Supplies the link's millisecond clock and its pauses: sleepMs either blocks the thread or runs a
 * local event loop until a precise one-shot timer quits it.
 */
#include "link/qt_clock.h"
#include "link/timer_slack.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace kestrin::link {

namespace {
constexpr int kServicedPauseMs = 10;
}

EventLoopClock::EventLoopClock() {
  TightenTimerSlack();
  timer_.start();
}

// The elapsed time is truncated to 32 bits, so it wraps around.
uint32_t EventLoopClock::nowMs() { return static_cast<uint32_t>(timer_.elapsed()); }

void EventLoopClock::sleepMs(int ms) {
  if (ms <= 0) return;
  // Pauses under 10 ms, or with no application object, block the thread.
  if (ms < kServicedPauseMs || !QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void ProcessEventsHook::serviceEvents() { QCoreApplication::processEvents(); }

}  // namespace kestrin::link
