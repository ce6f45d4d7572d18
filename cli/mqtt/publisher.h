// Publishes reads and the reader's status to an MQTT broker, on libmosquitto in
// a network thread of its own.
//
// Topics: PREFIX/READER/tags gets one message per read at QoS 1, the read's
// JSON object with "reader" and "seq" (1, 2, ... in this run) added;
// PREFIX/READER/status gets the retained status, and {"state":"offline"} as the
// broker's last will.
//
// Nothing is lost while the broker is away: reads wait in a bounded queue (the
// oldest dropped and counted when it overflows) and leave it only when the
// broker acknowledges them. Each connection is a fresh libmosquitto client, so
// that after a lost connection the queue alone decides what goes out again:
// the unacknowledged reads, from the oldest, in order. At most `window` reads
// are in flight at a time.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/mqtt/broker_url.h"
#include "cli/mqtt/publish_queue.h"

struct mosquitto;

namespace kestrin::mqtt {

struct PublisherOptions {
  BrokerUrl broker;
  QString reader;  // the reader's serial number: one topic level
  qsizetype queueLimit = 100000;
  int window = 20;  // reads in flight
  int keepaliveSeconds = 15;
  int firstBackoffMs = 250;
  int maxBackoffMs = 4000;  // reconnection attempts are never further apart
  int connectTimeoutMs = 10000;  // from the attempt to the broker's answer
};

struct Counters {
  quint64 reads = 0;         // handed to publishRead()
  quint64 published = 0;     // sent to the broker at least once
  quint64 acknowledged = 0;  // acknowledged by the broker (PUBACK)
  quint64 dropped = 0;       // pushed out of a full queue
  qint64 remaining = 0;      // still queued, unacknowledged
};

class Publisher : public QObject {
  Q_OBJECT
 public:
  explicit Publisher(PublisherOptions options, QObject* parent = nullptr);
  ~Publisher() override;  // stop(0) if still running

  QString tagsTopic() const { return tagsTopic_; }
  QString statusTopic() const { return statusTopic_; }

  // Starts connecting in the network thread; publishRead() and setStatus()
  // work before the first connection too.
  void start();
  // Queues one read: jsonObject is a JSON object's text ("{...}").
  void publishRead(const QByteArray& jsonObject);
  // The retained status; "dropped" is added while reads have been dropped.
  void setStatus(const QJsonObject& status);
  // Publishes {"state":"offline"}, waits up to drainMs for the queue to be
  // acknowledged, disconnects and ends the network thread. The counters then.
  Counters stop(int drainMs);

  Counters counters() const;
  bool isConnected() const;

 signals:
  // Delivered in the publisher's own thread, whatever thread noticed.
  void connected();
  // A connection failed or was lost; emitted when the problem changes, not at
  // every attempt. The message names the broker by host and port only.
  void connectionProblem(const QString& message);
  // The broker refused the login. beforeFirstConnection: no connection of
  // this run has succeeded yet (a wrong user name or password, most likely).
  void loginRefused(const QString& message, bool beforeFirstConnection);
  // The queue overflowed; total dropped so far. At most once a second.
  void readsDropped(quint64 total);

 private:
  void run();
  mosquitto* newClient();
  void pumpLocked();
  void publishStatusLocked();
  QByteArray statusPayloadLocked() const;

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);

  const PublisherOptions options_;
  const QString tagsTopic_;
  const QString statusTopic_;
  const QByteArray tagsTopicBytes_;
  const QByteArray statusTopicBytes_;
  const QByteArray readerField_;  // ,"reader":"..."
  const QByteArray clientId_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  mosquitto* client_ = nullptr;  // the current connection's client; used under mu_ by both threads
  bool connected_ = false;
  bool everConnected_ = false;
  int refusedCode_ = 0;  // the last CONNACK refusal of the current connection
  bool quit_ = false;
  bool stopped_ = false;

  PublishQueue queue_;
  quint64 nextSeq_ = 1;
  quint64 reads_ = 0;
  quint64 published_ = 0;
  quint64 acknowledged_ = 0;
  quint64 droppedReported_ = 0;
  qint64 droppedReportedAtMs_ = 0;

  QJsonObject status_;
  bool statusPending_ = false;  // to publish on the current (or next) connection
  int statusMid_ = -1;
  bool statusAcked_ = false;
  quint64 statusDropped_ = 0;  // the dropped count the last published status carried
};

}  // namespace kestrin::mqtt
