/*
 * Keeps reads in a deque whose first inFlight_ entries were handed to the current connection.
 * makeRoom evicts from index inFlight_ onward, markSent moves that boundary forward by one,
 * acknowledge removes a read by message ID from the in-flight prefix, and connectionLost resets
 * the boundary to zero. bytes_ and stored_ follow every insert and removal.
 */
#include "bridge/publish_queue.h"

namespace kestrin::mqtt {

PublishQueue::Room PublishQueue::makeRoom(qsizetype bytes) {
  Room room;
  // The byte bound applies only to a non-empty queue: a 150-byte read into an empty queue with
  // capacityBytes 100 is still accepted.
  while (size() >= capacity_ || (size() > 0 && bytes_ + bytes > capacityBytes_)) {
    if (inFlight_ >= size()) {  // all held reads are in flight: the new one goes
      room.fits = false;
      ++dropped_;
      return room;
    }
    const auto oldest = reads_.begin() + inFlight_;
    room.dropped.push_back(oldest->seq);
    if (oldest->stored) {
      room.droppedStored.push_back(oldest->seq);
      --stored_;
    }
    bytes_ -= oldest->payload.size();
    reads_.erase(oldest);
    ++dropped_;
  }
  return room;
}

void PublishQueue::append(QueuedRead read) {
  // 0 marks the read as not yet handed over.
  read.mid = 0;
  bytes_ += read.payload.size();
  if (read.stored) ++stored_;
  reads_.push_back(std::move(read));
}

std::vector<quint64> PublishQueue::push(QueuedRead read) {
  Room room = makeRoom(read.payload.size());
  if (room.fits) {
    append(std::move(read));
  } else {
    room.dropped.push_back(read.seq);
  }
  return room.dropped;
}

QueuedRead* PublishQueue::nextToSend() { return inFlight_ < size() ? &reads_[inFlight_] : nullptr; }

bool PublishQueue::markSent(int mid) {
  // Precondition: nextToSend() was not null, otherwise this indexes past the end.
  QueuedRead& r = reads_[inFlight_++];
  r.mid = mid;
  const bool first = !r.sentBefore;
  r.sentBefore = true;
  return first;
}

quint64 PublishQueue::acknowledge(int mid, bool* stored) {
  for (qsizetype i = 0; i < inFlight_; ++i) {
    if (reads_[i].mid == mid) {
      const quint64 seq = reads_[i].seq;
      if (stored) *stored = reads_[i].stored;
      if (reads_[i].stored) --stored_;
      bytes_ -= reads_[i].payload.size();
      // Erasing inside the prefix shifts the later reads forward, keeping the in-flight reads
      // contiguous at the front.
      reads_.erase(reads_.begin() + i);
      --inFlight_;
      return seq;
    }
  }
  return 0;
}

void PublishQueue::connectionLost() {
  for (qsizetype i = 0; i < inFlight_; ++i) reads_[i].mid = 0;
  inFlight_ = 0;
}

}  // namespace kestrin::mqtt
