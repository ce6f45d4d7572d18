#include "bridge/durable_queue.h"

#include "bridge/record.h"

#include <limits>

namespace kestrin::mqtt {

namespace {

// Acknowledged reads leave the store in batches: at this many, or this long
// after the first of a batch. A batch writes two pages of the log whatever
// its size, so a second's worth of a reader's reads costs about what one
// append does; a crash sends the last batch again (consumers drop copies).
constexpr size_t kRemoveBatch = 256;
constexpr qint64 kRemoveAfterMs = 1000;
// A store that failed is tried again this often (with a read, or opening it).
constexpr qint64 kStoreRetryMs = 2000;

}  // namespace

DurableQueue::DurableQueue(qsizetype limit, qint64 bytes, QString folder, QString reader)
    : folder_(std::move(folder)),
      reader_(std::move(reader)),
      queue_(limit, bytes),
      memoryId_(RandomAlnum(20)) {}

Result<DurableQueue::Opened> DurableQueue::open(qint64 nowMs) {
  if (folder_.isEmpty() || store_) return Opened{};
  wantsDisk_ = true;
  QueueStore::Opening opening = QueueStore::Open(folder_);
  if (!opening) {
    const Error& error = opening.error();
    if (error.kind == Error::Kind::Busy || error.kind == Error::Kind::Untrusted) return error;
    toMemory(nowMs);
    return Opened{false, Error(error.kind, error.message + "; reads wait in memory only")};
  }
  store_ = std::move(*opening);
  const qsizetype loaded = load();
  if (!durable_) toMemory(nowMs);
  // The earlier run's oldest reads could not be dropped to fit this run's
  // limit: the store says why.
  Error memoryOnly;
  if (!durable_)
    memoryOnly = Error(Error::Kind::System,
                       QStringLiteral("the MQTT queue %1 could not drop an earlier run's oldest reads: %2; reads wait in memory only")
                           .arg(store_->folder(), store_->error())
                           .toStdString());
  return Opened{durable_, std::move(memoryOnly), loaded, store_->loadPresent()};
}

bool DurableQueue::reopenDue(qint64 nowMs) {
  if (store_ || !wantsDisk() || nowMs < retryAtMs_) return false;
  retryAtMs_ = nowMs + kStoreRetryMs;
  return true;
}

DurableQueue::Adopted DurableQueue::adopt(QueueStore::Opening opening, qint64 nowMs) {
  if (closed_ || store_) {
    if (opening) (*opening)->closeCleanly();
    return {};
  }
  if (!opening) {
    // Busy: another bridge took the queue meanwhile; this run stays in memory.
    retryAtMs_ = opening.error().kind == Error::Kind::Busy ? std::numeric_limits<qint64>::max()
                                                            : nowMs + kStoreRetryMs;
    return {};
  }
  const qsizetype inMemory = queue_.size();
  store_ = std::move(*opening);
  const qsizetype loaded = load();
  if (!durable_) toMemory(nowMs);
  return {durable_, loaded, inMemory};
}

// The store's reads into the queue, ahead of everything; durable_ tells
// whether the store takes reads.
qsizetype DurableQueue::load() {
  durable_ = true;
  diskId_ = store_->queueId();
  diskNext_ = store_->nextSeq();
  droppedBefore_ = store_->dropped();
  // A smaller limit than the former run's drops the oldest of its reads.
  std::vector<quint64> drop;
  qsizetype loaded = 0;
  for (StoredRead& r : store_->load()) {
    QueuedRead read{r.seq, std::move(r.payload)};
    read.stored = true;
    read.event = r.event;
    PublishQueue::Room room = queue_.makeRoom(read.payload.size());
    drop.insert(drop.end(), room.droppedStored.begin(), room.droppedStored.end());
    if (room.fits) {
      queue_.append(std::move(read));
      ++loaded;
    } else {
      drop.push_back(read.seq);
    }
  }
  if (!drop.empty() && (!store_->append({}, drop) || !store_->sync())) durable_ = false;
  return loaded;
}

void DurableQueue::toMemory(qint64 nowMs) {
  // The reads from here on wait in memory, in the run's queue of its own
  // (memoryId_), so that no (queue, seq) of them can meet a stored one.
  durable_ = false;
  retryAtMs_ = nowMs + kStoreRetryMs;
}

DurableQueue::Added DurableQueue::add(const QJsonObject& fields, bool event, const PresentChange& present,
                                      qint64 nowMs) {
  Added out;
  ++(event ? events_ : reads_);
  // To the store while it takes reads; after a failure, a read now and then
  // tries it again.
  const bool toDisk = store_ && !closed_ && (durable_ || nowMs >= retryAtMs_);
  QueuedRead read;
  read.seq = toDisk ? diskNext_ : memoryNext_;
  read.payload = OutgoingRecord{fields, reader_, toDisk ? diskId_ : memoryId_, read.seq}.text();
  read.event = event;
  const PublishQueue::Room room = queue_.makeRoom(read.payload.size());
  if (toDisk) store(read, fields, room, present, nowMs, &out);
  if (!read.stored) ++memoryNext_;
  if (room.fits) queue_.append(std::move(read));
  return out;
}

void DurableQueue::store(QueuedRead& read, const QJsonObject& fields, const PublishQueue::Room& room,
                         const PresentChange& present, qint64 nowMs, Added* out) {
  std::vector<quint64> drop = room.droppedStored;
  if (!room.fits) drop.push_back(read.seq);
  if (store_->append({room.fits ? read.seq : 0, read.payload, read.event}, drop, present)) {
    ++diskNext_;
    read.stored = true;
    out->syncDue = syncDue(nowMs);
    if (!durable_) {
      durable_ = true;
      out->back = true;
      out->waiting = queue_.size() - queue_.stored();
    }
    return;
  }
  if (durable_) {
    out->failed = Error(Error::Kind::System, store_->error().toStdString());
    out->waiting = queue_.stored();
  }
  toMemory(nowMs);
  read.seq = memoryNext_;
  read.payload = OutgoingRecord{fields, reader_, memoryId_, read.seq}.text();
}

bool DurableQueue::syncDue(qint64 nowMs) {
  const int unsynced = store_->unsynced();
  if (unsynced == 0) return false;
  if (unsynced == 1) unsyncedSinceMs_ = nowMs;
  return unsynced >= QueueStore::kMaxUnsynced || nowMs - unsyncedSinceMs_ >= QueueStore::kSyncEveryMs;
}

Result<void> DurableQueue::sync() {
  if (!store_ || closed_ || store_->unsynced() == 0 || store_->sync()) return {};
  return Error(Error::Kind::System, store_->error().toStdString());
}

bool DurableQueue::savePresent(const PresentChange& change) {
  // A failure (a full disk) only leaves an older last read saved; the reads'
  // own appends tell of the disk.
  return !change.empty() && durable_ && !closed_ && store_->savePresent(change);
}

void DurableQueue::markSent(int mid) {
  if (queue_.markSent(mid)) ++published_;
}

bool DurableQueue::acknowledge(int mid, qint64 nowMs) {
  bool stored = false;
  const quint64 seq = queue_.acknowledge(mid, &stored);
  if (!seq) return false;
  ++acknowledgedCount_;
  if (stored) {
    if (acknowledged_.empty()) acknowledgedSinceMs_ = nowMs;
    acknowledged_.push_back(seq);
  }
  return true;
}

bool DurableQueue::removalDue(qint64 nowMs) const {
  return !acknowledged_.empty() &&
         (acknowledged_.size() >= kRemoveBatch || nowMs - acknowledgedSinceMs_ >= kRemoveAfterMs);
}

void DurableQueue::remove(const std::vector<quint64>& seqs) {
  // Also while new reads wait in memory: the pages the removal frees take
  // reads again.
  if (store_ && !closed_) store_->remove(seqs);
}

void DurableQueue::close() {
  remove(takeAcknowledged());
  if (!store_ || closed_) return;
  closed_ = true;
  // The reads held in memory only are gone with the program: dropped, also
  // in the count the next run's status starts from.
  store_->addDropped(static_cast<quint64>(inMemoryOnly()));
  store_->closeCleanly();
}

std::optional<Waiting> DurableQueue::waiting() const {
  if (!wantsDisk() || durable_) return std::nullopt;
  return Waiting{queue_.stored(), inMemoryOnly(), store_ != nullptr};
}

Counters DurableQueue::counters() const {
  const qint64 kept = queue_.stored();
  return {reads_, events_, published_, acknowledgedCount_, queue_.dropped(), queue_.size(), kept, queue_.size() - kept};
}

}  // namespace kestrin::mqtt
