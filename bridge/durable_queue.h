// The reads waiting for the broker, in memory (PublishQueue) and, with a
// queue folder, on disk (QueueStore).
//
// A read is written to the store before it is handed to the connection, and
// synced within a second (QueueStore's policy); what a run leaves
// unacknowledged goes out first in the next run. When the store cannot take
// a read (a full disk), the reads wait in memory, as a queue of their own (an
// identity drawn for the run), while the stored ones still go out and leave
// the store; the store is tried again every few seconds, and takes the reads
// again once it has room (the pages of removed reads are room). Reads held in
// memory only when the run ends are lost, and counted as dropped.
// Acknowledged reads leave the store in batches.
//
// Not synchronised: its owner guards it with a mutex. The store itself is
// used by the owner's thread alone (the calls marked "store"), so that a
// sync or a removal needs no lock and never holds up the network thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/messages.h"
#include "bridge/publish_queue.h"
#include "bridge/queue_store.h"
#include "text/error.h"

namespace kestrin::mqtt {

struct Counters {
  quint64 reads = 0;         // handed to publishRead()
  quint64 events = 0;        // handed to publishEvent(); the counts below take reads and events together
  quint64 published = 0;     // sent to the broker at least once
  quint64 acknowledged = 0;  // acknowledged by the broker (PUBACK)
  quint64 dropped = 0;       // pushed out of a full queue in this run
  qint64 remaining = 0;      // still queued, unacknowledged:
  qint64 kept = 0;           //   of them stored, for the next run
  qint64 lost = 0;           //   of them in memory only, gone with the program
};

class DurableQueue {
 public:
  // folder: the queue on disk; empty: in memory only. reader: the serial
  // number every message carries.
  DurableQueue(qsizetype limit, qint64 bytes, QString folder, QString reader);

  // How opening the folder went: where new reads go, and what a former run
  // left.
  struct Opened {
    bool onDisk = false;  // new reads go to the store
    Error memoryOnly;     // the folder cannot be used now: why (new reads wait in memory)
    qsizetype loaded = 0;                 // reads from a former run
    std::vector<PresentTag> present{};    // onDisk: the present set the former run left
  };
  // Store: opens the folder; the reads a former run left go first. An error
  // stops the bridge: Busy (another bridge holds the queue) or Untrusted (the
  // folder could be steered by another user).
  Result<Opened> open(qint64 nowMs);
  // Opening the store again after it could not be opened: due now (and then
  // not again for a while)?
  bool reopenDue(qint64 nowMs);
  // Store, without the owner's lock: opens the folder, to adopt().
  QueueStore::Opening openStore() const { return QueueStore::Open(folder_); }
  // Store: takes a store opened again. The reads it holds go first; false
  // when it could not be used after all.
  struct Adopted {
    bool ok = false;
    qsizetype loaded = 0;    // reads it held
    qsizetype inMemory = 0;  // reads held in memory only meanwhile
  };
  Adopted adopt(QueueStore::Opening opening, qint64 nowMs);

  // Store: queues one read or visit (its record's fields) as its message,
  // with the reader, the queue's identity and the next number
  // (OutgoingRecord), written to the store while it takes reads; `present`
  // changes the present set in the same transaction.
  struct Added {
    bool syncDue = false;  // the store is to be synced now (sync())
    Error failed;          // the store failed now: why (new reads wait in memory)
    bool back = false;     // the store takes reads again
    qint64 waiting = 0;    // failed: the reads stored; back: those in memory only
  };
  Added add(const QJsonObject& fields, bool event, const PresentChange& present, qint64 nowMs);
  // Store, without the owner's lock: syncs what was written; the error when
  // that failed (then call toMemory()).
  Result<void> sync();
  // New reads wait in memory from now on (the store failed).
  void toMemory(qint64 nowMs);
  // Store: saves changes of the present set; true when written (to sync).
  bool savePresent(const PresentChange& change);

  // What the connection takes: the oldest read not handed over yet.
  QueuedRead* nextToSend() { return queue_.nextToSend(); }
  void markSent(int mid);
  // The broker acknowledged mid; false when it is no read of the queue.
  bool acknowledge(int mid, qint64 nowMs);
  void connectionLost() { queue_.connectionLost(); }
  // Acknowledged reads are due to leave the store (a batch is full or old).
  bool removalDue(qint64 nowMs) const;
  std::vector<quint64> takeAcknowledged() { return std::exchange(acknowledged_, {}); }
  // Store: removes acknowledged reads (a failure only sends them again in
  // the next run).
  void remove(const std::vector<quint64>& seqs);
  // Store: the run ends: acknowledged reads removed, the reads held in
  // memory only counted as dropped, the store closed cleanly.
  void close();
  bool closed() const { return closed_; }

  bool wantsDisk() const { return !folder_.isEmpty() && wantsDisk_; }
  bool durable() const { return durable_; }  // new reads go to the store
  bool hasStore() const { return store_ != nullptr; }
  // The status's "waiting" while new reads cannot be stored, else nothing.
  std::optional<Waiting> waiting() const;
  qsizetype size() const { return queue_.size(); }
  qsizetype inFlight() const { return queue_.inFlight(); }
  qsizetype inMemoryOnly() const { return queue_.size() - queue_.stored(); }
  quint64 droppedInRun() const { return queue_.dropped(); }
  quint64 droppedTotal() const { return droppedBefore_ + queue_.dropped(); }
  QByteArray id() const { return durable_ ? diskId_ : memoryId_; }
  Counters counters() const;
  QString folder() const { return folder_; }

 private:
  qsizetype load();
  void store(QueuedRead& read, const QJsonObject& fields, const PublishQueue::Room& room,
             const PresentChange& present, qint64 nowMs, Added* out);
  bool syncDue(qint64 nowMs);

  const QString folder_;
  const QString reader_;
  PublishQueue queue_;
  std::unique_ptr<QueueStore> store_;
  bool closed_ = false;
  bool wantsDisk_ = false;
  bool durable_ = false;
  qint64 retryAtMs_ = 0;  // when not durable_: the next try of the store
  // The store's queue, and the run's queue in memory.
  QByteArray diskId_;
  quint64 diskNext_ = 1;
  QByteArray memoryId_;
  quint64 memoryNext_ = 1;
  std::vector<quint64> acknowledged_;  // stored reads acknowledged, to remove
  qint64 acknowledgedSinceMs_ = 0;
  qint64 unsyncedSinceMs_ = 0;  // the oldest unsynced read's append
  quint64 droppedBefore_ = 0;  // by former runs of the queue
  quint64 reads_ = 0;
  quint64 events_ = 0;
  quint64 published_ = 0;
  quint64 acknowledgedCount_ = 0;
};

}  // namespace kestrin::mqtt
