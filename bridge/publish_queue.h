// The reads waiting for the broker, oldest first. A read leaves the queue only
// when the broker has acknowledged it; the reads handed to the current
// connection ("in flight") are always the front of the queue, so that after a
// lost connection they go out again first and in order.
//
// Bounded by a number of reads and by the bytes of their messages: to make
// room the oldest reads not in flight go, counted as dropped.
#pragma once

#include <QByteArray>

#include <deque>
#include <limits>
#include <vector>

namespace kestrin::mqtt {

struct QueuedRead {
  quint64 seq = 0;
  QByteArray payload;
  int mid = 0;  // message ID on the current connection; 0: not handed over
  bool sentBefore = false;
  bool event = false;  // an arrive or leave (the events topic), not a read
  bool stored = false;  // also in the queue on disk (else in memory only)
};

class PublishQueue {
 public:
  explicit PublishQueue(qsizetype capacity, qint64 capacityBytes = std::numeric_limits<qint64>::max())
      : capacity_(capacity < 1 ? 1 : capacity), capacityBytes_(capacityBytes) {}

  // Makes room for one more read of `bytes`: drops the oldest reads not in
  // flight until it fits. fits is false when only reads in flight are left
  // and it still does not fit: the new read is then dropped (and counted).
  struct Room {
    std::vector<quint64> dropped;  // the seqs that went
    std::vector<quint64> droppedStored;  // those of them that were stored
    bool fits = true;
  };
  Room makeRoom(qsizetype bytes);
  // Appends a read after makeRoom() said it fits.
  void append(QueuedRead read);
  // makeRoom() and append() in one; the seqs dropped.
  std::vector<quint64> push(QueuedRead read);

  // The oldest read not yet handed to the current connection, or nullptr.
  QueuedRead* nextToSend();
  // Records that nextToSend() went out with message ID mid. True the first
  // time that read went out at all.
  bool markSent(int mid);
  // The broker acknowledged mid: the read leaves the queue; its seq. 0 for an
  // unknown ID (a read dropped meanwhile, or a status message). stored: it
  // was stored.
  quint64 acknowledge(int mid, bool* stored = nullptr);
  // The connection is gone: every read is to be handed over again.
  void connectionLost();

  qsizetype size() const { return static_cast<qsizetype>(reads_.size()); }
  qint64 bytes() const { return bytes_; }
  qsizetype stored() const { return stored_; }  // reads held that are stored
  qsizetype inFlight() const { return inFlight_; }
  quint64 dropped() const { return dropped_; }
  qsizetype capacity() const { return capacity_; }

 private:
  std::deque<QueuedRead> reads_;
  qsizetype capacity_;
  qint64 capacityBytes_;
  qint64 bytes_ = 0;
  qsizetype inFlight_ = 0;
  qsizetype stored_ = 0;
  quint64 dropped_ = 0;
};

}  // namespace kestrin::mqtt
