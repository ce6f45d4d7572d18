/*
 * Simulates a serial port in virtual time. open checks the device and busy sets; write feeds bytes
 * through a CommandScanner and, for each complete frame, asks the responder for reply chunks and
 * queues their bytes in pending_ at virtual arrival times. deliverDue moves bytes whose time has
 * come into received_, which readByte and waitReadable consume; a vanish arrival removes the
 * device and closes the port. Each open, failed open, write, purge, close and vanish is appended
 * to events with the clock time.
 */
#include "support/memory_port.h"

#include <algorithm>

namespace kestrin::link {

void MemoryPort::setBusy(const std::string& device, bool busy) {
  if (busy) {
    busy_.insert(device);
  } else {
    busy_.erase(device);
  }
}

void MemoryPort::inject(uint32_t at, const std::string& bytes) {
  std::vector<Arrival> add;
  for (char c : bytes) add.push_back({at, static_cast<uint8_t>(c), false});
  pending_.insert(pending_.end(), add.begin(), add.end());
  // stable_sort keeps injected bytes with equal times in their given order, after bytes already
  // queued for the same time.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
}

Result<void> MemoryPort::open(const std::string& device, const std::string& spec) {
  // Opening while already open, a missing device and a busy device all fail and are recorded; the
  // error says Missing before Busy.
  if (open_ || !devices_.count(device) || busy_.count(device)) {
    events.push_back({Event::OpenFailed, clock_.nowMs(), device, spec});
    if (!devices_.count(device)) return OpenFailure({OpenError::Missing, device, "No such file or directory"});
    return OpenFailure({OpenError::Busy, device, "Device or resource busy"});
  }
  open_ = true;
  device_ = device;
  spec_ = spec;
  // A fresh scanner and empty queues mean a partial frame or an undelivered reply from an earlier
  // session never reaches this one.
  scanner_ = CommandScanner();
  pending_.clear();
  received_.clear();
  events.push_back({Event::Open, clock_.nowMs(), device, spec});
  return {};
}

void MemoryPort::close() {
  if (!open_) return;
  open_ = false;
  pending_.clear();
  received_.clear();
  events.push_back({Event::Close, clock_.nowMs(), device_, {}});
}

void MemoryPort::write(const uint8_t* data, size_t n) {
  if (!open_) return;
  events.push_back({Event::Write, clock_.nowMs(), device_,
                    std::string(reinterpret_cast<const char*>(data), n)});
  for (size_t i = 0; i < n; ++i) {
    auto cmd = scanner_.feed(data[i]);
    if (!cmd || !responder_) continue;
    uint32_t t = clock_.nowMs();
    for (const Chunk& chunk : responder_(device_, spec_, *cmd)) {
      // Delays add up: chunks {2,"A"} and {3,"B"} for a frame written at 100 arrive at 102 and
      // 105.
      t += chunk.delayMs;
      if (chunk.vanish) {
        pending_.push_back({t, 0, true});
        continue;
      }
      for (char c : chunk.bytes) pending_.push_back({t, static_cast<uint8_t>(c), false});
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  }
}

void MemoryPort::deliverDue() {
  while (open_ && !pending_.empty() && pending_.front().at <= clock_.nowMs()) {
    const Arrival a = pending_.front();
    pending_.pop_front();
    if (a.vanish) {
      events.push_back({Event::Vanish, clock_.nowMs(), device_, {}});
      // Removing the device before closing makes a later open of it fail with Missing.
      removeDevice(device_);
      close();
      return;
    }
    received_.push_back(a.byte);
  }
}

void MemoryPort::purge() {
  if (!open_) return;
  // Due bytes are delivered first, so bytes that have already arrived are discarded while later
  // arrivals stay pending.
  deliverDue();
  received_.clear();
  events.push_back({Event::Purge, clock_.nowMs(), device_, {}});
}

int MemoryPort::readByte() {
  deliverDue();
  if (!open_ || received_.empty()) return -1;
  const uint8_t b = received_.front();
  received_.pop_front();
  // Each read advances the clock, which can make later pending bytes due on the next call.
  if (readCostMs_) clock_.advance(readCostMs_);
  return b;
}

void MemoryPort::waitReadable(int ms) {
  deliverDue();
  if (!open_ || !received_.empty() || ms <= 0) return;
  const uint32_t deadline = clock_.nowMs() + static_cast<uint32_t>(ms);
  // The clock jumps to the first arrival if it comes before the deadline, otherwise to the
  // deadline: at 100 with ms 50 and a byte pending at 120, the clock becomes 120.
  if (!pending_.empty() && pending_.front().at < deadline) {
    clock_.set(std::max(clock_.nowMs(), pending_.front().at));
  } else {
    clock_.set(deadline);
  }
  deliverDue();
}

std::vector<std::string> MemoryPort::commands() const {
  std::vector<std::string> out;
  CommandScanner scanner;
  for (const Event& e : events) {
    if (e.kind != Event::Write) continue;
    for (char c : e.data) {
      // A fresh scanner replays every written byte, so a frame split across several writes is
      // still found.
      if (auto cmd = scanner.feed(static_cast<uint8_t>(c))) out.push_back(cmd->text);
    }
  }
  return out;
}

int MemoryPort::count(Event::Kind kind) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [kind](const Event& e) { return e.kind == kind; }));
}

}  // namespace kestrin::link
