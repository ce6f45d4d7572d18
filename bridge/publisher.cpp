#include "bridge/publisher.h"

#include <QJsonDocument>

#include <algorithm>
#include <chrono>

namespace kestrin::mqtt {

namespace {

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long the end waits for the offline status's acknowledgement, and then
// for the network thread.
constexpr int kOfflineAckMs = 150;
constexpr int kThreadEndMs = 200;
// Changes the status tells (drops, reads waiting in memory) at most this often.
constexpr qint64 kStatusEveryMs = 1000;
// Responses in flight at a time.
constexpr int kResponsesInFlight = 5;
// The network loop's longest sleep while connected: what it does on its own
// (the status's counts, a batch of acknowledged reads to remove) is due at
// most once a second; the broker's answers and the reads handed over wake it
// at once.
constexpr int kTurnMs = 1000;

ConnectionOptions ConnectionOf(const PublisherOptions& o, const ReaderTopics& topics, const QByteArray& clientId) {
  ConnectionOptions c;
  c.broker = o.broker;
  c.clientId = clientId;
  c.willTopic = topics.statusBytes;
  c.willPayload = kOfflineStatus;
  // The reads in flight, the status, the present list and the retained
  // configurations.
  c.maxInflight =
      static_cast<unsigned>(o.window) + 5 + kResponsesInFlight + static_cast<unsigned>(o.retained.size());
  c.keepaliveSeconds = o.keepaliveSeconds;
  c.firstBackoffMs = o.firstBackoffMs;
  c.maxBackoffMs = o.maxBackoffMs;
  c.connectTimeoutMs = o.connectTimeoutMs;
  c.turnMs = kTurnMs;
  if (!o.birthTopic.isEmpty()) c.subscribeTopics.push_back(o.birthTopic);
  if (o.control) {
    c.subscribeTopics.push_back(topics.setBytes);
    c.subscribeTopics.push_back(topics.getBytes);
  }
  return c;
}

}  // namespace

Publisher::Publisher(PublisherOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      topics_(options_.broker.prefix, options_.reader),
      clientId_("kestrin" + RandomAlnum(16)),
      queue_(options_.queueLimit, options_.queueBytes, options_.queueFolder, options_.reader),
      connection_(ConnectionOf(options_, topics_, clientId_), *this) {}

Publisher::~Publisher() {
  if (connection_.running()) stop(0);
}

Result<DurableQueue::Opened> Publisher::openQueue() {
  std::lock_guard lock(mu_);
  Result<DurableQueue::Opened> o = queue_.open(SteadyMs());
  if (!o) stopped_ = true;
  else if (o->memoryOnly) status_.pending = !status_.object.isEmpty();
  return o;
}

void Publisher::start() {
  if (connection_.running() || stopped_) return;
  connection_.start();
}

void Publisher::publishRead(const QJsonObject& fields) { queueMessage(fields, false, {}); }

void Publisher::publishRead(const QByteArray& jsonObject) {
  const QJsonDocument doc = QJsonDocument::fromJson(jsonObject);
  if (doc.isObject()) queueMessage(doc.object(), false, {});
}

void Publisher::publishEvent(const QJsonObject& fields, const PresentChange& present) {
  queueMessage(fields, true, present);
}

void Publisher::queueMessage(const QJsonObject& fields, bool event, const PresentChange& present) {
  quint64 dropped = 0;
  DurableQueue::Added added;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    const qint64 now = SteadyMs();
    added = queue_.add(fields, event, present, now);
    if (added.failed || added.back) status_.pending = !status_.object.isEmpty();
    pumpLocked();
    noteDropsLocked(now, &dropped);
  }
  // The read is on its way while the disk catches up; the network thread
  // meanwhile needs no lock that the sync holds.
  if (added.syncDue) syncStore();
  if (added.failed) emit storageFailed(QString::fromStdString(added.failed.message), added.waiting);
  if (added.back)
    emit storageBack(
        QStringLiteral("the MQTT queue %1 has room again: new reads are kept on disk again").arg(queue_.folder()),
        added.waiting);
  if (dropped) emit readsDropped(dropped);
}

// Drops are told at most once a second: total, the count to tell now.
void Publisher::noteDropsLocked(qint64 now, quint64* total) {
  if (queue_.droppedInRun() == droppedReported_ || now - droppedReportedAtMs_ < kStatusEveryMs) return;
  droppedReported_ = queue_.droppedInRun();
  droppedReportedAtMs_ = now;
  *total = queue_.droppedTotal();
}

void Publisher::syncStore() {
  if (const Result<void> synced = queue_.sync(); !synced) storeFailed(synced.error());
}

void Publisher::storeFailed(const Error& error) {
  qint64 stored = 0;
  {
    std::lock_guard lock(mu_);
    if (!queue_.durable()) return;  // told already
    stored = queue_.size() - queue_.inMemoryOnly();
    queue_.toMemory(SteadyMs());
    status_.pending = !status_.object.isEmpty();
  }
  emit storageFailed(QString::fromStdString(error.message), stored);
}

void Publisher::syncPending() {
  bool reopen = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || queue_.closed()) return;
    reopen = queue_.reopenDue(SteadyMs());
    if (!reopen && !queue_.hasStore()) return;
  }
  if (reopen) {
    reopenStore();
  } else {
    syncStore();
  }
}

void Publisher::reopenStore() {
  QueueStore::Opening opening = queue_.openStore();
  DurableQueue::Adopted adopted;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      if (opening) (*opening)->closeCleanly();
      return;
    }
    adopted = queue_.adopt(std::move(opening), SteadyMs());
    if (!adopted.ok) return;
    status_.pending = true;
    pumpLocked();
  }
  emit storageBack(QStringLiteral("the MQTT queue %1 can be used again: %2 reads stored there go out, and new reads "
                                  "are kept on disk again")
                       .arg(queue_.folder())
                       .arg(adopted.loaded),
                   adopted.inMemory);
}

void Publisher::savePresent(const PresentChange& change) {
  if (queue_.savePresent(change)) syncStore();
}

void Publisher::setPresent(const QByteArray& payload) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  present_ = payload;
  presentPending_ = true;
  pumpLocked();
}

void Publisher::publishResponse(const QByteArray& payload) {
  std::lock_guard lock(mu_);
  if (stopped_) {
    ++responsesLost_;
    return;
  }
  if (responses_.size() >= kMaxResponses) {
    responses_.pop_front();
    ++responsesLost_;
  }
  responses_.push_back({payload, -1});
  pumpLocked();
}

quint64 Publisher::responsesLost() const {
  std::lock_guard lock(mu_);
  return responsesLost_;
}

// The responses not sent on this connection, a few in flight at a time.
void Publisher::pumpResponsesLocked() {
  int inFlight = 0;
  for (PendingResponse& r : responses_) {
    if (r.mid >= 0) {
      ++inFlight;
      continue;
    }
    if (inFlight >= kResponsesInFlight) break;
    int mid = 0;
    if (!connection_.publish(topics_.responseBytes, r.payload, false, &mid)) break;
    r.mid = mid;
    ++inFlight;
  }
}

void Publisher::setState(const QString& key, const QByteArray& value) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  state_[topics_.stateBytes + '/' + key.toUtf8()] = value;
  statePending_ = true;
  pumpLocked();
}

void Publisher::setStatus(const QJsonObject& status) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  status_.object = status;
  status_.pending = true;
  pumpLocked();
}

Counters Publisher::counters() const {
  std::lock_guard lock(mu_);
  return queue_.counters();
}

bool Publisher::isConnected() const {
  std::lock_guard lock(mu_);
  return online_;
}

bool Publisher::durable() const {
  std::lock_guard lock(mu_);
  return queue_.durable();
}

quint64 Publisher::droppedTotal() const {
  std::lock_guard lock(mu_);
  return queue_.droppedTotal();
}

QByteArray Publisher::queueId() const {
  std::lock_guard lock(mu_);
  return queue_.id();
}

Counters Publisher::stop(int drainMs) {
  std::unique_lock lock(mu_);
  if (!stopped_ || connection_.running()) {
    stopped_ = true;
    if (connection_.running()) {
      drainLocked(lock, drainMs);
      sendOfflineLocked();
      if (online_ && status_.mid >= 0)
        cv_.wait_for(lock, std::chrono::milliseconds(kOfflineAckMs), [this] { return status_.acked || !online_; });
      // Acknowledged: a DISCONNECT ends the session cleanly. Otherwise the
      // connection is dropped and the broker publishes the last will (offline).
      // The network thread's last news takes mu_: it is free meanwhile.
      const bool clean = status_.acked;
      lock.unlock();
      connection_.quit(clean);
      const bool ended = connection_.end(kThreadEndMs);
      lock.lock();
      abandoned_ = !ended;
    }
    responsesLost_ += responses_.size();
    responses_.clear();
  }
  queue_.close();
  return queue_.counters();
}

// Waits up to drainMs for the queue to be acknowledged, the acknowledged
// reads leaving the store meanwhile.
void Publisher::drainLocked(std::unique_lock<std::mutex>& lock, int drainMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
  auto done = [this] { return (queue_.size() == 0 && responses_.empty()) || connection_.ended(); };
  while (cv_.wait_until(lock, until, [&] { return done() || removalAsked_; }) && !done()) {
    removalAsked_ = false;
    const std::vector<quint64> seqs = queue_.takeAcknowledged();
    lock.unlock();
    queue_.remove(seqs);
    lock.lock();
  }
}

// The offline status goes last, after every read handed over; no read goes
// out after it. It counts the reads held in memory only as dropped: they are
// gone with the program.
void Publisher::sendOfflineLocked() {
  closing_ = true;
  lostAtExit_ = static_cast<quint64>(queue_.inMemoryOnly());
  status_.object = QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}};
  status_.pending = true;
  status_.acked = false;
  status_.mid = -1;
  pumpLocked();
}

void Publisher::publishStatusLocked() {
  const bool offline = closing_;
  const quint64 dropped = queue_.droppedTotal() + (offline ? lostAtExit_ : 0);
  const QByteArray payload = StatusPayload(status_.object, dropped, queue_.waiting());
  int mid = 0;
  if (connection_.publish(topics_.statusBytes, payload, true, &mid)) {
    status_.pending = false;
    status_.mid = mid;
    status_.dropped = queue_.droppedTotal();
    status_.waiting = queue_.waiting();
    status_.atMs = SteadyMs();
  }
}

void Publisher::pumpLocked() {
  if (!online_) return;
  if (status_.pending && !status_.object.isEmpty()) publishStatusLocked();
  if (closing_) return;
  if (presentPending_ && !present_.isEmpty() && connection_.publish(topics_.presentBytes, present_, true))
    presentPending_ = false;
  if (statePending_) {
    statePending_ = false;
    for (const auto& [topic, value] : state_) connection_.publish(topic, value, true);
  }
  if (retainedPending_) {
    retainedPending_ = false;
    for (const auto& [topic, payload] : options_.retained) connection_.publish(topic, payload, true);
  }
  pumpResponsesLocked();
  while (queue_.inFlight() < options_.window) {
    QueuedRead* read = queue_.nextToSend();
    if (!read) break;
    int mid = 0;
    if (!connection_.publish(read->event ? topics_.eventsBytes : topics_.tagsBytes, read->payload, false, &mid))
      break;  // the connection is going; the network thread will notice
    queue_.markSent(mid);
  }
}

void Publisher::onConnected(bool again) {
  std::lock_guard lock(mu_);
  online_ = true;
  status_.pending = !status_.object.isEmpty();  // the will may have replaced it while we were away
  retainedPending_ = !options_.retained.empty();
  presentPending_ = !present_.isEmpty();
  statePending_ = !state_.empty();
  pumpLocked();
  if (again) {
    const QString back = QStringLiteral("connected to MQTT broker %1 again; %2 queued reads go out")
                             .arg(options_.broker.endpoint())
                             .arg(queue_.size());
    QMetaObject::invokeMethod(this, [this, back] { emit connectionBack(back); }, Qt::QueuedConnection);
  }
  QMetaObject::invokeMethod(this, [this] { emit connected(); }, Qt::QueuedConnection);
}

void Publisher::onDisconnected() {
  std::lock_guard lock(mu_);
  online_ = false;
  cv_.notify_all();  // the end may wait for the offline status's acknowledgement
  queue_.connectionLost();
  // The next connection is a new session: what it did not acknowledge goes again.
  for (PendingResponse& r : responses_) r.mid = -1;
}

void Publisher::onAcknowledged(int mid) {
  std::lock_guard lock(mu_);
  const qint64 now = SteadyMs();
  const auto response =
      std::find_if(responses_.begin(), responses_.end(), [mid](const PendingResponse& r) { return r.mid == mid; });
  if (response != responses_.end()) {
    responses_.erase(response);
  } else if (queue_.acknowledge(mid, now)) {
    askRemovalLocked(now);
  } else if (mid == status_.mid) {
    status_.acked = true;
  }
  cv_.notify_all();  // a drain waits for the queue to empty, the end for the offline status
  pumpLocked();
}

void Publisher::onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) {
  std::lock_guard lock(mu_);
  if (options_.control && (topic == topics_.setBytes || topic == topics_.getBytes)) {
    const bool get = topic == topics_.getBytes;
    QMetaObject::invokeMethod(
        this, [this, get, payload, retained] { emit request(get, payload, retained); }, Qt::QueuedConnection);
    return;
  }
  if (retained || topic != options_.birthTopic || payload != options_.birthPayload) return;
  retainedPending_ = !options_.retained.empty();
  pumpLocked();
}

void Publisher::onTurn() {
  std::lock_guard lock(mu_);
  const qint64 now = SteadyMs();
  askRemovalLocked(now);
  if (!online_ || stopped_ || now - status_.atMs < kStatusEveryMs) return;
  // Drops while connected, and what waits where while reads cannot be
  // stored: the status tells the new counts, at most once a second.
  if (status_.dropped != queue_.droppedTotal() || status_.waiting != queue_.waiting()) {
    status_.pending = true;
    pumpLocked();
  }
}

void Publisher::onProblem(const ConnectionProblem& p) {
  const QString message = p.message();
  if (p.loginRefused()) {
    const bool first = p.beforeFirstConnection;
    QMetaObject::invokeMethod(this, [this, message, first] { emit loginRefused(message, first); }, Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(this, [this, message] { emit connectionProblem(message); }, Qt::QueuedConnection);
  }
}

// Acknowledged reads leave the store in the owner's thread, which alone uses
// the store: the network thread never waits for the disk.
void Publisher::askRemovalLocked(qint64 now) {
  if (removalAsked_ || !queue_.removalDue(now)) return;
  removalAsked_ = true;
  cv_.notify_all();  // a drain takes it
  QMetaObject::invokeMethod(this, [this] { removeAcknowledged(); }, Qt::QueuedConnection);
}

void Publisher::removeAcknowledged() {
  std::vector<quint64> seqs;
  {
    std::lock_guard lock(mu_);
    if (!removalAsked_) return;  // a drain took them
    removalAsked_ = false;
    seqs = queue_.takeAcknowledged();
  }
  queue_.remove(seqs);
}

}  // namespace kestrin::mqtt
