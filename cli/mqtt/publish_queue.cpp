/*
 * Holds reads oldest first in a deque whose first inFlight_ entries belong to the current
 * connection. markSent advances that boundary, acknowledge removes an entry, and connectionLost
 * resets the boundary to zero.
 */
#include "cli/mqtt/publish_queue.h"

namespace kestrin::mqtt {

void PublishQueue::push(QueuedRead read) {
  read.mid = 0;
  if (size() >= capacity_) {
    ++dropped_;
    if (inFlight_ >= size()) return;  // all held reads are in flight: this one goes
    // Index inFlight_ is the oldest unsent read; with capacity 3 and two in flight, the third is
    // dropped.
    reads_.erase(reads_.begin() + inFlight_);
  }
  reads_.push_back(std::move(read));
}

QueuedRead* PublishQueue::nextToSend() { return inFlight_ < size() ? &reads_[inFlight_] : nullptr; }

bool PublishQueue::markSent(int mid) {
  QueuedRead& r = reads_[inFlight_++];
  r.mid = mid;
  const bool first = !r.sentBefore;
  r.sentBefore = true;
  return first;
}

bool PublishQueue::acknowledge(int mid) {
  for (qsizetype i = 0; i < inFlight_; ++i) {
    if (reads_[i].mid == mid) {
      reads_.erase(reads_.begin() + i);
      --inFlight_;
      return true;
    }
  }
  return false;
}

void PublishQueue::connectionLost() {
  for (qsizetype i = 0; i < inFlight_; ++i) reads_[i].mid = 0;
  inFlight_ = 0;
}

}  // namespace kestrin::mqtt
