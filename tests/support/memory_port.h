// An in-memory serial port and a virtual clock, for tests and fuzzing: the
// port answers each transmit frame through a responder, delivers the reply
// bytes at their virtual arrival times and records all traffic.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/frame.h"
#include "link/port.h"

namespace kestrin::link {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint32_t start = 0) : now_(start) {}
  uint32_t nowMs() override { return now_; }
  void sleepMs(int ms) override {
    sleeps.push_back({now_, ms});
    if (ms > 0) now_ += static_cast<uint32_t>(ms);
  }
  void advance(uint32_t ms) { now_ += ms; }
  void set(uint32_t t) { now_ = t; }

  struct Sleep {
    uint32_t at;
    int ms;
  };
  std::vector<Sleep> sleeps;

 private:
  uint32_t now_;
};

class MemoryPort : public Port {
 public:
  // A piece of a reply: bytes that arrive delayMs after the previous piece
  // (the first piece: after the frame's last byte was written).
  struct Chunk {
    uint32_t delayMs = 0;
    std::string bytes;
    bool vanish = false;  // the device goes away at this moment instead
  };
  using Responder = std::function<std::vector<Chunk>(
      const std::string& device, const std::string& spec, const CommandScanner::Command&)>;

  struct Event {
    enum Kind { Open, OpenFailed, Close, Write, Purge, Vanish };
    Kind kind;
    uint32_t at;
    std::string device;
    std::string data;  // Open: the serial parameter text; Write: the bytes
  };

  explicit MemoryPort(VirtualClock& clock) : clock_(clock) {}

  void addDevice(const std::string& device) { devices_.insert(device); }
  void removeDevice(const std::string& device) { devices_.erase(device); }
  void setBusy(const std::string& device, bool busy);
  void setResponder(Responder r) { responder_ = std::move(r); }
  // Each byte read costs this much virtual time (0 by default).
  void setReadCostMs(uint32_t ms) { readCostMs_ = ms; }
  // Bytes that arrive at an absolute virtual time, unasked.
  void inject(uint32_t at, const std::string& bytes);

  Result<void> open(const std::string& device, const std::string& spec) override;
  void close() override;
  bool isOpen() const override { return open_; }
  intptr_t handle() const override { return open_ ? 100 : -1; }
  void write(const uint8_t* data, size_t n) override;
  void purge() override;
  int readByte() override;
  void waitReadable(int ms) override;

  // Recorded traffic.
  std::vector<Event> events;
  // The command texts of all frames written, in order.
  std::vector<std::string> commands() const;
  int count(Event::Kind kind) const;
  const std::string& device() const { return device_; }
  const std::string& spec() const { return spec_; }

 private:
  struct Arrival {
    uint32_t at;
    uint8_t byte;
    bool vanish;
  };
  void deliverDue();
  VirtualClock& clock_;
  std::set<std::string> devices_;
  std::set<std::string> busy_;
  Responder responder_;
  uint32_t readCostMs_ = 0;
  bool open_ = false;
  std::string device_;
  std::string spec_;
  CommandScanner scanner_;
  std::deque<Arrival> pending_;  // ordered by arrival time
  std::deque<uint8_t> received_;
};

}  // namespace kestrin::link
