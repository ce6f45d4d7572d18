// The reads waiting for the broker, oldest first. A read leaves the queue only
// when the broker has acknowledged it; the reads handed to the current
// connection ("in flight") are always the front of the queue, so that after a
// lost connection they go out again first and in order.
#pragma once

#include <QByteArray>

#include <deque>

namespace kestrin::mqtt {

struct QueuedRead {
  quint64 seq = 0;
  QByteArray payload;
  int mid = 0;  // message ID on the current connection; 0: not handed over
  bool sentBefore = false;
};

class PublishQueue {
 public:
  explicit PublishQueue(qsizetype capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Appends a read. When the queue is full the oldest read not in flight goes
  // (or this one, when every read held is in flight); dropped() counts them.
  void push(QueuedRead read);

  // The oldest read not yet handed to the current connection, or nullptr.
  QueuedRead* nextToSend();
  // Records that nextToSend() went out with message ID mid. True the first
  // time that read went out at all.
  bool markSent(int mid);
  // The broker acknowledged mid: the read leaves the queue. False for an
  // unknown ID (a read dropped meanwhile, or a status message).
  bool acknowledge(int mid);
  // The connection is gone: every read is to be handed over again.
  void connectionLost();

  qsizetype size() const { return static_cast<qsizetype>(reads_.size()); }
  qsizetype inFlight() const { return inFlight_; }
  quint64 dropped() const { return dropped_; }
  qsizetype capacity() const { return capacity_; }

 private:
  std::deque<QueuedRead> reads_;
  qsizetype capacity_;
  qsizetype inFlight_ = 0;
  quint64 dropped_ = 0;
};

}  // namespace kestrin::mqtt
