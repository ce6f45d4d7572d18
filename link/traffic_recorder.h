// The last records the link reported, kept in a ring for whoever shows them
// later (the traffic monitor). Taking a record copies it into a slot whose
// strings keep their storage: nothing is formatted and nobody else is told,
// so recording costs next to nothing while no window shows the records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/traffic.h"

namespace kestrin::link {

class TrafficRecorder : public TrafficObserver {
 public:
  static constexpr size_t kCapacity = 10000;
  explicit TrafficRecorder(size_t capacity = kCapacity) : capacity_(capacity) {}

  void record(const TrafficRecord& r) override {
    if (ring_.size() < capacity_)
      ring_.push_back(r);
    else
      ring_[static_cast<size_t>(next_ % capacity_)] = r;
    ++next_;
  }

  // Records carry sequence numbers: [first(), next()) are kept.
  uint64_t next() const { return next_; }
  uint64_t first() const { return std::max(cleared_, next_ > capacity_ ? next_ - capacity_ : 0); }
  const TrafficRecord& at(uint64_t seq) const { return ring_[static_cast<size_t>(seq % capacity_)]; }
  void clear() { cleared_ = next_; }

 private:
  size_t capacity_;
  std::vector<TrafficRecord> ring_;
  uint64_t next_ = 0;
  uint64_t cleared_ = 0;
};

}  // namespace kestrin::link
