#include "cli/mqtt/publisher.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "text/text.h"
#include "cli/mqtt/queue_store.h"

namespace kestrin::mqtt {

namespace {

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr char kOffline[] = "{\"state\":\"offline\"}";
// How long the end waits for the offline status's acknowledgement, and then
// for the network thread.
constexpr int kOfflineAckMs = 150;
constexpr int kThreadEndMs = 200;
// Acknowledged reads leave the store in batches: at this many, or this long
// after the first of a batch. A batch writes two pages of the log whatever
// its size, so a second's worth of a reader's reads costs about what one
// append does; a crash sends the last batch again (consumers drop copies).
constexpr size_t kRemoveBatch = 256;
constexpr qint64 kRemoveAfterMs = 1000;
// The network thread's longest sleep in libmosquitto.
constexpr int kLoopMs = 100;
// A store that failed is tried again this often (with a read, or opening it).
constexpr qint64 kStoreRetryMs = 2000;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray ReaderField(const QString& reader) {
  // The serial number as a JSON string, with whatever escaping it needs.
  QByteArray obj = QJsonDocument(QJsonObject{{QStringLiteral("reader"), reader}}).toJson(QJsonDocument::Compact);
  return ',' + obj.mid(1, obj.size() - 2);  // ,"reader":"..."
}

// Letters and digits: what a strict MQTT 3.1.1 broker must accept as a client
// ID (at most 23 of them).
QByteArray RandomAlnum(int n) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  QByteArray out;
  for (int i = 0; i < n; ++i) out += kChars[QRandomGenerator::system()->bounded(62)];
  return out;
}

}  // namespace

Publisher::Publisher(PublisherOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      tagsTopic_(options_.broker.prefix + '/' + ReaderLevel(options_.reader) + QStringLiteral("/tags")),
      statusTopic_(options_.broker.prefix + '/' + ReaderLevel(options_.reader) + QStringLiteral("/status")),
      tagsTopicBytes_(tagsTopic_.toUtf8()),
      statusTopicBytes_(statusTopic_.toUtf8()),
      eventsTopic_(options_.broker.prefix + '/' + ReaderLevel(options_.reader) + QStringLiteral("/events")),
      presentTopic_(options_.broker.prefix + '/' + ReaderLevel(options_.reader) + QStringLiteral("/present")),
      eventsTopicBytes_(eventsTopic_.toUtf8()),
      presentTopicBytes_(presentTopic_.toUtf8()),
      readerField_(ReaderField(options_.reader)),
      clientId_("kestrin" + RandomAlnum(16)),
      memoryId_(RandomAlnum(20)),
      queue_(options_.queueLimit, options_.queueBytes) {
  InitLibrary();
}

Publisher::~Publisher() {
  if (thread_.joinable()) stop(0);
}

Publisher::QueueOpening Publisher::openQueue() {
  std::lock_guard lock(mu_);
  QueueOpening o;
  if (options_.queueFolder.isEmpty() || store_) return o;
  durableWanted_ = true;
  QueueStore::Opening opening = QueueStore::Open(options_.queueFolder);
  if (opening.outcome == QueueStore::Outcome::Busy || opening.outcome == QueueStore::Outcome::Refused) {
    stopped_ = true;
    return {opening.outcome == QueueStore::Outcome::Busy ? QueueOpening::Busy : QueueOpening::Refused, opening.error, 0};
  }
  if (!opening.store) {
    toMemoryLocked();
    return {QueueOpening::Failed, opening.error + QStringLiteral("; reads wait in memory only"), 0};
  }
  o.loaded = adoptStoreLocked(std::move(opening.store));
  o.kind = durable_ ? QueueOpening::Disk : QueueOpening::Failed;
  return o;
}

qsizetype Publisher::adoptStoreLocked(std::unique_ptr<QueueStore> store) {
  store_ = std::move(store);
  durable_ = true;
  diskId_ = store_->queueId();
  diskNext_ = store_->nextSeq();
  droppedBefore_ = store_->dropped();
  savedPresent_ = store_->loadPresent();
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
  if (!drop.empty() && (!store_->append({}, drop) || !store_->sync())) toMemoryLocked();
  return loaded;
}

void Publisher::toMemoryLocked() {
  // The reads from here on wait in memory, in the run's queue of its own
  // (memoryId_), so that no (queue, seq) of them can meet a stored one.
  durable_ = false;
  storeRetryAtMs_ = SteadyMs() + kStoreRetryMs;
  statusPending_ = !status_.isEmpty();
}

void Publisher::reopenStore() {
  QueueStore::Opening opening = QueueStore::Open(options_.queueFolder);
  QString message;
  qint64 inMemory = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || store_) {
      if (opening.store) opening.store->closeCleanly();
      return;
    }
    if (!opening.store) {
      // Busy: another bridge took the queue meanwhile; this run stays in memory.
      storeRetryAtMs_ = opening.outcome == QueueStore::Outcome::Busy ? std::numeric_limits<qint64>::max()
                                                                       : SteadyMs() + kStoreRetryMs;
      return;
    }
    inMemory = queue_.size();
    const qsizetype loaded = adoptStoreLocked(std::move(opening.store));
    if (!durable_) return;
    statusPending_ = true;
    pumpLocked();
    message = QStringLiteral("the MQTT queue %1 can be used again: %2 reads stored there go out, and new reads are kept "
                             "on disk again")
                  .arg(options_.queueFolder)
                  .arg(loaded);
  }
  emit storageBack(message, inMemory);
}

void Publisher::start() {
  if (thread_.joinable() || stopped_) return;
  thread_ = std::thread([this] {
    run();
    std::lock_guard lock(mu_);
    threadDone_ = true;
    cv_.notify_all();
  });
}

QByteArray Publisher::payloadLocked(QByteArray text, const QByteArray& queueId, quint64 seq) const {
  text.chop(1);
  const bool empty = text.trimmed() == "{";
  return text + (empty ? readerField_.mid(1) : readerField_) + ",\"queue\":\"" + queueId + "\",\"seq\":" +
         QByteArray::number(seq) + '}';
}

void Publisher::publishRead(const QByteArray& jsonObject) { queueMessage(jsonObject, false, {}); }

void Publisher::publishEvent(const QByteArray& jsonObject, const PresentChange& present) {
  queueMessage(jsonObject, true, present);
}

void Publisher::queueMessage(const QByteArray& jsonObject, bool event, const PresentChange& present) {
  const QByteArray text = jsonObject.trimmed();
  if (!text.startsWith('{') || !text.endsWith('}')) return;
  quint64 dropped = 0;
  QString storageError, storageBack;
  qint64 waiting = 0;
  bool syncDue = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    ++(event ? events_ : reads_);
    // To the store while it takes reads; after a failure, a read now and then
    // tries it again.
    const bool toDisk = store_ && !storeClosed_ && (durable_ || SteadyMs() >= storeRetryAtMs_);
    QueuedRead read;
    read.seq = toDisk ? diskNext_ : memoryNext_;
    read.payload = payloadLocked(text, toDisk ? diskId_ : memoryId_, read.seq);
    read.event = event;
    PublishQueue::Room room = queue_.makeRoom(read.payload.size());
    if (toDisk) {
      std::vector<quint64> drop = room.droppedStored;
      if (!room.fits) drop.push_back(read.seq);
      std::lock_guard storeLock(storeMu_);
      if (store_->append({room.fits ? read.seq : 0, read.payload, event}, drop, present)) {
        ++diskNext_;
        read.stored = true;
        syncDue = syncDueStoreLocked();
        if (!durable_) {
          durable_ = true;
          statusPending_ = true;
          waiting = queue_.size() - queue_.stored();
          storageBack = QStringLiteral("the MQTT queue %1 has room again: new reads are kept on disk again")
                            .arg(options_.queueFolder);
        }
      } else {
        if (durable_) {
          storageError = store_->error();
          waiting = queue_.stored();
          toMemoryLocked();
        }
        storeRetryAtMs_ = SteadyMs() + kStoreRetryMs;
        read.seq = memoryNext_;
        read.payload = payloadLocked(text, memoryId_, read.seq);
      }
    }
    if (!read.stored) ++memoryNext_;
    if (room.fits) queue_.append(std::move(read));
    pumpLocked();
    if (queue_.dropped() != droppedReported_ && WallMsNow() - droppedReportedAtMs_ >= 1000) {
      droppedReported_ = queue_.dropped();
      dropped = droppedTotalLocked();
      droppedReportedAtMs_ = WallMsNow();
    }
  }
  // The read is on its way while the disk catches up; the network thread
  // meanwhile needs no lock that the sync holds.
  if (syncDue) syncStore();
  if (!storageError.isEmpty()) emit storageFailed(storageError, waiting);
  if (!storageBack.isEmpty()) emit this->storageBack(storageBack, waiting);
  if (dropped) emit readsDropped(dropped);
}

bool Publisher::syncDueStoreLocked() {
  const int unsynced = store_->unsynced();
  if (unsynced == 0) return false;
  const qint64 now = SteadyMs();
  if (unsynced == 1) unsyncedSinceMs_ = now;
  return unsynced >= QueueStore::kMaxUnsynced || now - unsyncedSinceMs_ >= QueueStore::kSyncEveryMs;
}

void Publisher::syncStore() {
  std::unique_lock storeLock(storeMu_);
  if (store_->unsynced() == 0 || store_->sync()) return;
  const QString error = store_->error();
  storeLock.unlock();
  qint64 stored = 0;
  {
    std::lock_guard lock(mu_);
    if (!durable_) return;  // told already
    stored = queue_.stored();
    toMemoryLocked();
  }
  emit storageFailed(error, stored);
}

void Publisher::syncPending() {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || storeClosed_) return;
    if (!store_) {
      if (!durableWanted_ || SteadyMs() < storeRetryAtMs_) return;
      storeRetryAtMs_ = SteadyMs() + kStoreRetryMs;
    }
  }
  if (!store_) {
    reopenStore();
    return;
  }
  syncStore();
}

std::vector<PresentTag> Publisher::savedPresent() const {
  std::lock_guard lock(mu_);
  return savedPresent_;
}

void Publisher::savePresent(const PresentChange& change) {
  if (change.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (!durable_ || storeClosed_) return;
    std::lock_guard storeLock(storeMu_);
    // A failure (a full disk) only leaves an older last read saved; the
    // reads' own appends tell of the disk.
    if (!store_->savePresent(change)) return;
  }
  syncStore();
}

void Publisher::setPresent(const QByteArray& payload) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  present_ = payload;
  presentPending_ = true;
  pumpLocked();
}

void Publisher::setStatus(const QJsonObject& status) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  status_ = status;
  statusPending_ = true;
  pumpLocked();
}

Counters Publisher::countersLocked() const {
  const qint64 kept = queue_.stored();
  return {reads_, events_, published_, acknowledged_, queue_.dropped(), queue_.size(), kept, queue_.size() - kept};
}

Counters Publisher::counters() const {
  std::lock_guard lock(mu_);
  return countersLocked();
}

std::pair<qsizetype, qsizetype> Publisher::waitingLocked() const {
  return {queue_.stored(), queue_.size() - queue_.stored()};
}

bool Publisher::isConnected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

bool Publisher::durable() const {
  std::lock_guard lock(mu_);
  return durable_;
}

quint64 Publisher::droppedTotal() const {
  std::lock_guard lock(mu_);
  return droppedTotalLocked();
}

QByteArray Publisher::queueId() const {
  std::lock_guard lock(mu_);
  return durable_ ? diskId_ : memoryId_;
}

Counters Publisher::stop(int drainMs) {
  std::unique_lock lock(mu_);
  if (stopped_ && !thread_.joinable()) {
    closeStoreLocked();
    return countersLocked();
  }
  stopped_ = true;
  if (thread_.joinable()) {
    cv_.wait_for(lock, std::chrono::milliseconds(drainMs), [this] { return queue_.size() == 0 || threadDone_; });
    // The offline status goes last, after every read handed over; no read
    // goes out after it. It counts the reads held in memory only as dropped:
    // they are gone with the program.
    closing_ = true;
    lostAtExit_ = static_cast<quint64>(queue_.size() - queue_.stored());
    status_ = QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}};
    statusPending_ = true;
    statusAcked_ = false;
    statusMid_ = -1;
    pumpLocked();
    if (connected_ && statusMid_ >= 0)
      cv_.wait_for(lock, std::chrono::milliseconds(kOfflineAckMs), [this] { return statusAcked_ || !connected_; });
    quit_ = true;
    // Acknowledged: a DISCONNECT ends the session cleanly. Otherwise the
    // connection is dropped and the broker publishes the last will (offline).
    cleanDisconnect_ = statusAcked_;
    if (client_ && cleanDisconnect_) mosquitto_disconnect(client_);
    cv_.notify_all();
    if (cv_.wait_for(lock, std::chrono::milliseconds(kThreadEndMs), [this] { return threadDone_; })) {
      lock.unlock();
      thread_.join();
      lock.lock();
    } else {
      // Stuck in the name service or a TLS handshake: left behind. It owns
      // nothing the rest of the program needs, and ends with the process.
      thread_.detach();
      abandoned_ = true;
    }
  }
  closeStoreLocked();
  return countersLocked();
}

void Publisher::flushAcknowledgedLocked(bool force) {
  if (acknowledgedSeqs_.empty()) return;
  if (!force && acknowledgedSeqs_.size() < kRemoveBatch && WallMsNow() - acknowledgedSinceMs_ < kRemoveAfterMs) return;
  if (store_ && !storeClosed_) {
    // Also while new reads wait in memory: the pages the removal frees take
    // reads again. The network thread never waits for a sync: the batch
    // waits instead.
    std::unique_lock storeLock(storeMu_, std::defer_lock);
    if (force) {
      storeLock.lock();
    } else if (!storeLock.try_lock()) {
      return;
    }
    // A failure here only means those reads go out again in the next run.
    store_->remove(acknowledgedSeqs_);
  }
  acknowledgedSeqs_.clear();
}

void Publisher::closeStoreLocked() {
  flushAcknowledgedLocked(true);
  if (!store_ || storeClosed_) return;
  storeClosed_ = true;
  std::lock_guard storeLock(storeMu_);
  // The reads held in memory only are gone with the program: dropped, also
  // in the count the next run's status starts from.
  store_->addDropped(static_cast<quint64>(queue_.size() - queue_.stored()));
  store_->closeCleanly();
}

QByteArray Publisher::statusPayloadLocked() const {
  const bool offline = status_.value(QStringLiteral("state")).toString() == QLatin1String("offline");
  const quint64 dropped = droppedTotalLocked() + (offline ? lostAtExit_ : 0);
  if (offline && !dropped) return kOffline;
  QJsonObject s = offline ? QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}} : status_;
  if (dropped) s.insert(QStringLiteral("dropped"), static_cast<qint64>(dropped));
  if (!offline && durableWanted_ && !durable_) {
    s.insert(QStringLiteral("storage"), QStringLiteral("memory"));
    // What a stop would keep (on disk: only what this run found stored), and
    // what it would lose.
    const auto [disk, memory] = waitingLocked();
    QJsonObject waiting{{QStringLiteral("memory"), static_cast<qint64>(memory)}};
    if (store_) waiting.insert(QStringLiteral("disk"), static_cast<qint64>(disk));
    s.insert(QStringLiteral("waiting"), waiting);
  }
  return QJsonDocument(s).toJson(QJsonDocument::Compact);
}

void Publisher::publishStatusLocked() {
  const QByteArray payload = statusPayloadLocked();
  int mid = 0;
  if (mosquitto_publish(client_, &mid, statusTopicBytes_.constData(), static_cast<int>(payload.size()),
                        payload.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
    statusPending_ = false;
    statusMid_ = mid;
    statusDropped_ = droppedTotalLocked();
    statusWaiting_ = waitingLocked();
    statusAtMs_ = SteadyMs();
  }
}

void Publisher::pumpLocked() {
  if (!connected_ || !client_) return;
  if (statusPending_ && !status_.isEmpty()) publishStatusLocked();
  if (presentPending_ && !present_.isEmpty() && !closing_ &&
      mosquitto_publish(client_, nullptr, presentTopicBytes_.constData(), static_cast<int>(present_.size()),
                        present_.constData(), 1, true) == MOSQ_ERR_SUCCESS)
    presentPending_ = false;
  if (retainedPending_ && !closing_) {
    retainedPending_ = false;
    for (const auto& [topic, payload] : options_.retained)
      mosquitto_publish(client_, nullptr, topic.constData(), static_cast<int>(payload.size()), payload.constData(), 1,
                        true);
  }
  while (!closing_ && queue_.inFlight() < options_.window) {
    QueuedRead* read = queue_.nextToSend();
    if (!read) break;
    int mid = 0;
    const QByteArray& topic = read->event ? eventsTopicBytes_ : tagsTopicBytes_;
    if (mosquitto_publish(client_, &mid, topic.constData(), static_cast<int>(read->payload.size()),
                          read->payload.constData(), 1, false) != MOSQ_ERR_SUCCESS)
      break;  // the connection is going; the network thread will notice
    if (queue_.markSent(mid)) ++published_;
  }
}

mosquitto* Publisher::newClient() {
  mosquitto* m = mosquitto_new(clientId_.constData(), true, this);
  if (!m) return nullptr;
  // Publishing happens from the caller's thread too: libmosquitto must then
  // leave the socket to the network thread and wake it.
  mosquitto_threaded_set(m, true);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(m, static_cast<unsigned>(options_.window) + 3 +
                                             static_cast<unsigned>(options_.retained.size()));
  const BrokerUrl& b = options_.broker;
  if (!b.user.isEmpty()) {
    const QByteArray user = b.user.toUtf8();
    const QByteArray password = b.password.toUtf8();
    mosquitto_username_pw_set(m, user.constData(), b.hasPassword ? password.constData() : nullptr);
  }
  mosquitto_will_set(m, statusTopicBytes_.constData(), int(sizeof kOffline - 1), kOffline, 1, true);
  if (b.tls) {
    if (!b.caFile.isEmpty()) {
      mosquitto_tls_set(m, b.caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
    } else {
      mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  mosquitto_connect_callback_set(m, &Publisher::OnConnect);
  mosquitto_disconnect_callback_set(m, &Publisher::OnDisconnect);
  mosquitto_publish_callback_set(m, &Publisher::OnPublish);
  mosquitto_message_callback_set(m, &Publisher::OnMessage);
  return m;
}

void Publisher::OnConnect(mosquitto* m, void* self, int rc) {
  auto* p = static_cast<Publisher*>(self);
  {
    std::lock_guard lock(p->mu_);
    if (rc != 0) {
      p->refusedCode_ = rc;
      return;
    }
    p->connected_ = true;
    p->connectedThisAttempt_ = true;
    p->everConnected_ = true;
    p->statusPending_ = !p->status_.isEmpty();  // the will may have replaced it while we were away
    p->retainedPending_ = !p->options_.retained.empty();
    p->presentPending_ = !p->present_.isEmpty();
    if (!p->options_.birthTopic.isEmpty()) mosquitto_subscribe(m, nullptr, p->options_.birthTopic.constData(), 1);
    p->pumpLocked();
    if (p->problemSaid_) {
      p->problemSaid_ = false;
      const QString back = QStringLiteral("connected to MQTT broker %1 again; %2 queued reads go out")
                               .arg(p->options_.broker.endpoint())
                               .arg(p->queue_.size());
      QMetaObject::invokeMethod(p, [p, back] { emit p->connectionBack(back); }, Qt::QueuedConnection);
    }
  }
  QMetaObject::invokeMethod(p, [p] { emit p->connected(); }, Qt::QueuedConnection);
}

void Publisher::OnDisconnect(mosquitto*, void* self, int) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mu_);
  p->connected_ = false;
  p->queue_.connectionLost();
  p->cv_.notify_all();
}

void Publisher::OnPublish(mosquitto*, void* self, int mid) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mu_);
  bool stored = false;
  if (const quint64 seq = p->queue_.acknowledge(mid, &stored)) {
    ++p->acknowledged_;
    if (stored) {
      if (p->acknowledgedSeqs_.empty()) p->acknowledgedSinceMs_ = WallMsNow();
      p->acknowledgedSeqs_.push_back(seq);
    }
    p->flushAcknowledgedLocked(false);
  } else if (mid == p->statusMid_) {
    p->statusAcked_ = true;
  }
  p->pumpLocked();
  p->cv_.notify_all();
}

void Publisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* p = static_cast<Publisher*>(self);
  const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
  if (message->retain || p->options_.birthTopic != message->topic || payload != p->options_.birthPayload) return;
  std::lock_guard lock(p->mu_);
  p->retainedPending_ = !p->options_.retained.empty();
  p->pumpLocked();
}

void Publisher::run() {
  const BrokerUrl& b = options_.broker;
  const QString endpoint = b.endpoint();
  const QByteArray host = b.host.toUtf8();
  int backoffMs = options_.firstBackoffMs;
  QString lastProblem;
  bool outage = false;  // a connection was lost and said so: quiet until it is back
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
      connectedThisAttempt_ = false;
    }
    mosquitto* m = newClient();
    int rc = m ? mosquitto_connect_async(m, host.constData(), b.port, options_.keepaliveSeconds) : MOSQ_ERR_NOMEM;
    int savedErrno = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
      {
        std::lock_guard lock(mu_);
        client_ = m;
        refusedCode_ = 0;
        if (quit_ && cleanDisconnect_) mosquitto_disconnect(m);
      }
      const qint64 attemptMs = WallMsNow();
      for (;;) {
        rc = mosquitto_loop(m, kLoopMs, 1);
        savedErrno = errno;
        if (rc != MOSQ_ERR_SUCCESS) break;
        std::lock_guard lock(mu_);
        flushAcknowledgedLocked(false);
        if (quit_ && !cleanDisconnect_) break;  // dropped without DISCONNECT: the will goes out
        if (!connected_ && !quit_) {
          // A refused TCP connection: libmosquitto's TLS handshake takes the
          // error and would then wait it out as a silent broker. The socket
          // says it all the same: hung up without ever having a peer.
          const int fd = mosquitto_socket(m);
          pollfd pfd{fd, POLLOUT, 0};
          if (fd >= 0 && ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLERR | POLLHUP))) {
            int soError = 0;
            socklen_t len = sizeof soError;
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError == 0)
              soError = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ? ECONNREFUSED : ECONNRESET;
            rc = MOSQ_ERR_ERRNO;
            savedErrno = soError;
            break;
          }
          // libmosquitto has no connect timeout: a host that drops the SYN
          // would hold this attempt for minutes.
          if (WallMsNow() - attemptMs > options_.connectTimeoutMs) {
            rc = MOSQ_ERR_TIMEOUT;
            break;
          }
        }
        // Drops while connected: let the status carry the new count, at most once a second.
        if (connected_ && !stopped_ && statusDropped_ != droppedTotalLocked() &&
            WallMsNow() - droppedReportedAtMs_ >= 1000) {
          statusPending_ = true;
          pumpLocked();
        }
        // While reads cannot be stored: what waits where, at most once a second.
        if (connected_ && !stopped_ && durableWanted_ && !durable_ && statusWaiting_ != waitingLocked() &&
            SteadyMs() - statusAtMs_ >= 1000) {
          statusPending_ = true;
          pumpLocked();
        }
      }
    }
    QString problem;
    bool refused = false, beforeFirst = false, wasConnected = false;
    {
      std::lock_guard lock(mu_);
      wasConnected = connectedThisAttempt_;
      connected_ = false;
      client_ = nullptr;
      queue_.connectionLost();
      if (refusedCode_ != 0) {
        refused = true;
        beforeFirst = !everConnected_;
        problem = QStringLiteral("MQTT broker %1 refused the login: %2")
                      .arg(endpoint, QString::fromUtf8(mosquitto_connack_string(refusedCode_)));
      }
      cv_.notify_all();
    }
    if (m) mosquitto_destroy(m);
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
    }
    if (wasConnected) {
      backoffMs = options_.firstBackoffMs;
      if (!refused) problem = QStringLiteral("lost the connection to MQTT broker %1").arg(endpoint);
    } else if (!refused) {
      if (rc == MOSQ_ERR_TLS) {
        problem = QStringLiteral("TLS with MQTT broker %1 failed (certificate or certificate authority)").arg(endpoint);
      } else if (rc == MOSQ_ERR_TIMEOUT) {
        problem = QStringLiteral("cannot reach MQTT broker %1: no answer").arg(endpoint);
      } else if (rc == MOSQ_ERR_ERRNO) {
        problem = QStringLiteral("cannot reach MQTT broker %1: %2").arg(endpoint, QString::fromLocal8Bit(strerror(savedErrno)));
      } else {
        problem = QStringLiteral("cannot reach MQTT broker %1: %2").arg(endpoint, QString::fromUtf8(mosquitto_strerror(rc)));
      }
    }
    // Said once when the connection goes (then nothing until it is back but
    // a refused login); failures to connect at all when they change.
    if (wasConnected) outage = true;
    if (wasConnected || (problem != lastProblem && (!outage || refused))) {
      lastProblem = problem;
      {
        std::lock_guard lock(mu_);
        problemSaid_ = true;
      }
      if (refused) {
        QMetaObject::invokeMethod(this, [this, problem, beforeFirst] { emit loginRefused(problem, beforeFirst); },
                                  Qt::QueuedConnection);
      } else {
        QMetaObject::invokeMethod(this, [this, problem] { emit connectionProblem(problem); }, Qt::QueuedConnection);
      }
    }
    // After a good connection the first retry is at once.
    const int waitMs = wasConnected ? 0 : backoffMs;
    if (!wasConnected) backoffMs = std::min(backoffMs * 2, options_.maxBackoffMs);
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return quit_; })) return;
  }
}

}  // namespace kestrin::mqtt
