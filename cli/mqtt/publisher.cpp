#include "cli/mqtt/publisher.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "text/text.h"

namespace kestrin::mqtt {

namespace {

constexpr char kOffline[] = "{\"state\":\"offline\"}";

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray ReaderField(const QString& reader) {
  // The serial number as a JSON string, with whatever escaping it needs.
  QByteArray obj = QJsonDocument(QJsonObject{{QStringLiteral("reader"), reader}}).toJson(QJsonDocument::Compact);
  return ',' + obj.mid(1, obj.size() - 2);  // ,"reader":"..."
}

}  // namespace

Publisher::Publisher(PublisherOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      tagsTopic_(options_.broker.prefix + '/' + TopicLevel(options_.reader) + QStringLiteral("/tags")),
      statusTopic_(options_.broker.prefix + '/' + TopicLevel(options_.reader) + QStringLiteral("/status")),
      tagsTopicBytes_(tagsTopic_.toUtf8()),
      statusTopicBytes_(statusTopic_.toUtf8()),
      readerField_(ReaderField(options_.reader)),
      clientId_(QStringLiteral("kestrin-%1-%2")
                    .arg(TopicLevel(options_.reader))
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                    .toUtf8()),
      queue_(options_.queueLimit) {
  InitLibrary();
}

Publisher::~Publisher() {
  if (thread_.joinable()) stop(0);
}

void Publisher::start() {
  if (thread_.joinable() || stopped_) return;
  thread_ = std::thread([this] { run(); });
}

void Publisher::publishRead(const QByteArray& jsonObject) {
  QByteArray text = jsonObject.trimmed();
  if (!text.startsWith('{') || !text.endsWith('}')) return;
  quint64 dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    QueuedRead read;
    read.seq = nextSeq_++;
    text.chop(1);
    const bool empty = text.trimmed() == "{";
    read.payload = text + (empty ? readerField_.mid(1) : readerField_) + ",\"seq\":" +
                   QByteArray::number(read.seq) + '}';
    ++reads_;
    queue_.push(std::move(read));
    pumpLocked();
    if (queue_.dropped() != droppedReported_ && WallMsNow() - droppedReportedAtMs_ >= 1000) {
      dropped = droppedReported_ = queue_.dropped();
      droppedReportedAtMs_ = WallMsNow();
    }
  }
  if (dropped) emit readsDropped(dropped);
}

void Publisher::setStatus(const QJsonObject& status) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  status_ = status;
  statusPending_ = true;
  pumpLocked();
}

Counters Publisher::counters() const {
  std::lock_guard lock(mu_);
  return {reads_, published_, acknowledged_, queue_.dropped(), queue_.size()};
}

bool Publisher::isConnected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

Counters Publisher::stop(int drainMs) {
  {
    std::unique_lock lock(mu_);
    if (!stopped_) {
      stopped_ = true;
      status_ = QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}};
      statusPending_ = true;
      statusAcked_ = false;
      pumpLocked();
      if (thread_.joinable()) {
        cv_.wait_for(lock, std::chrono::milliseconds(drainMs),
                     [this] { return queue_.size() == 0 && statusAcked_; });
      }
      quit_ = true;
      // Wakes the network thread: it sends DISCONNECT (no last will then).
      if (client_) mosquitto_disconnect(client_);
    }
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return counters();
}

QByteArray Publisher::statusPayloadLocked() const {
  if (status_.value(QStringLiteral("state")).toString() == QLatin1String("offline")) return kOffline;
  QJsonObject s = status_;
  if (queue_.dropped()) s.insert(QStringLiteral("dropped"), static_cast<qint64>(queue_.dropped()));
  return QJsonDocument(s).toJson(QJsonDocument::Compact);
}

void Publisher::publishStatusLocked() {
  const QByteArray payload = statusPayloadLocked();
  int mid = 0;
  if (mosquitto_publish(client_, &mid, statusTopicBytes_.constData(), static_cast<int>(payload.size()),
                        payload.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
    statusPending_ = false;
    statusMid_ = mid;
    statusDropped_ = queue_.dropped();
  }
}

void Publisher::pumpLocked() {
  if (!connected_ || !client_) return;
  if (statusPending_ && !status_.isEmpty()) publishStatusLocked();
  while (queue_.inFlight() < options_.window) {
    QueuedRead* read = queue_.nextToSend();
    if (!read) break;
    int mid = 0;
    if (mosquitto_publish(client_, &mid, tagsTopicBytes_.constData(), static_cast<int>(read->payload.size()),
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
  mosquitto_max_inflight_messages_set(m, static_cast<unsigned>(options_.window + 1));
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
  return m;
}

void Publisher::OnConnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<Publisher*>(self);
  {
    std::lock_guard lock(p->mu_);
    if (rc != 0) {
      p->refusedCode_ = rc;
      return;
    }
    p->connected_ = true;
    p->everConnected_ = true;
    p->statusPending_ = true;  // the will may have replaced it while we were away
    p->pumpLocked();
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
  if (p->queue_.acknowledge(mid)) {
    ++p->acknowledged_;
  } else if (mid == p->statusMid_) {
    p->statusAcked_ = true;
  }
  p->pumpLocked();
  p->cv_.notify_all();
}

void Publisher::run() {
  const BrokerUrl& b = options_.broker;
  const QString endpoint = b.endpoint();
  const QByteArray host = b.host.toUtf8();
  int backoffMs = options_.firstBackoffMs;
  QString lastProblem;
  for (;;) {
    mosquitto* m = newClient();
    bool wasConnected = false;
    int rc = m ? mosquitto_connect_async(m, host.constData(), b.port, options_.keepaliveSeconds) : MOSQ_ERR_NOMEM;
    int savedErrno = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
      {
        std::lock_guard lock(mu_);
        client_ = m;
        refusedCode_ = 0;
      }
      bool disconnecting = false;
      const qint64 attemptMs = WallMsNow();
      for (;;) {
        rc = mosquitto_loop(m, 1000, 1);
        savedErrno = errno;
        if (rc != MOSQ_ERR_SUCCESS) break;
        std::lock_guard lock(mu_);
        if (quit_ && !disconnecting) {
          mosquitto_disconnect(m);
          disconnecting = true;
        }
        // libmosquitto has no connect timeout: a host that drops the SYN
        // would hold this attempt for minutes.
        if (!connected_ && !disconnecting && WallMsNow() - attemptMs > options_.connectTimeoutMs) {
          rc = MOSQ_ERR_TIMEOUT;
          break;
        }
        // Drops while connected: let the status carry the new count, at most once a second.
        if (connected_ && !stopped_ && statusDropped_ != queue_.dropped() &&
            WallMsNow() - droppedReportedAtMs_ >= 1000) {
          statusPending_ = true;
          pumpLocked();
        }
      }
    }
    QString problem;
    bool refused = false, beforeFirst = false;
    {
      std::lock_guard lock(mu_);
      wasConnected = connected_;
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
      std::unique_lock lock(mu_);
      if (quit_) return;
    }
    if (!refused) {
      if (rc == MOSQ_ERR_TLS) {
        problem = QStringLiteral("TLS with MQTT broker %1 failed (certificate or certificate authority)").arg(endpoint);
      } else if (rc == MOSQ_ERR_TIMEOUT) {
        problem = QStringLiteral("cannot reach MQTT broker %1: no answer").arg(endpoint);
      } else if (rc == MOSQ_ERR_ERRNO) {
        problem = QStringLiteral("cannot reach MQTT broker %1: %2").arg(endpoint, QString::fromLocal8Bit(strerror(savedErrno)));
      } else {
        problem = QStringLiteral("cannot reach MQTT broker %1: %2").arg(endpoint, QString::fromUtf8(mosquitto_strerror(rc)));
      }
      if (wasConnected) problem = QStringLiteral("lost the connection to MQTT broker %1").arg(endpoint);
    }
    if (problem != lastProblem || wasConnected) {
      lastProblem = problem;
      if (refused) {
        QMetaObject::invokeMethod(this, [this, problem, beforeFirst] { emit loginRefused(problem, beforeFirst); },
                                  Qt::QueuedConnection);
      } else {
        QMetaObject::invokeMethod(this, [this, problem] { emit connectionProblem(problem); }, Qt::QueuedConnection);
      }
    }
    backoffMs = wasConnected ? options_.firstBackoffMs : std::min(backoffMs * 2, options_.maxBackoffMs);
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, std::chrono::milliseconds(wasConnected ? 0 : backoffMs), [this] { return quit_; })) return;
  }
}

}  // namespace kestrin::mqtt
