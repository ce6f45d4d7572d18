// Publishes reads and the reader's status to an MQTT broker: ties the
// connection (connection.h), the durable queue (durable_queue.h) and the
// messages (messages.h) together.
//
// Topics: PREFIX/READER/tags gets one message per read at QoS 1, the read's
// JSON object with "reader", "queue" (the queue's random ID) and "seq" (1, 2,
// ... over the queue's life) added; PREFIX/READER/status gets the retained
// status, and {"state":"offline"} as the broker's last will.
// Visits: PREFIX/READER/events gets each arrive and leave like a read (the
// same queue, numbers and fields added); PREFIX/READER/present gets the
// retained list of the tags present, the latest one only (publishEvent(),
// setPresent()).
//
// Nothing is lost while the broker is away: reads wait in a bounded queue (the
// oldest dropped and counted when it overflows) and leave it only when the
// broker acknowledges them; with a queue folder the queue is on disk too
// (DurableQueue). Each connection is a fresh libmosquitto client, so that
// after a lost connection the queue alone decides what goes out again: the
// unacknowledged reads, from the oldest, in order. At most `window` reads are
// in flight at a time.
//
// Threads: every member function is called from the thread that made the
// publisher, and its signals are delivered there. The connection's network
// thread tells the broker's news (ConnectionListener) and the publisher
// takes its own mutex for it; the connection keeps its state under a lock
// of its own. Acknowledged reads leave the store in the owner's event loop
// (or at stop()).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/broker_url.h"
#include "bridge/connection.h"
#include "bridge/durable_queue.h"
#include "bridge/messages.h"
#include "bridge/responses.h"

namespace kestrin::mqtt {

struct PublisherOptions {
  BrokerUrl broker;
  QString reader;  // the reader's serial number: one topic level
  qsizetype queueLimit = 100000;
  qint64 queueBytes = 100LL * 1024 * 1024;  // the reads' messages together
  QString queueFolder{};  // the queue on disk; empty: in memory only
  int window = 50;  // reads in flight
  int keepaliveSeconds = 15;
  int firstBackoffMs = 500;
  int maxBackoffMs = 4000;  // reconnection attempts are never further apart
  int connectTimeoutMs = 10000;  // from the attempt to the broker's answer
  // Retained messages published again on every connection (discovery
  // configurations), after the status and before the reads.
  std::vector<std::pair<QByteArray, QByteArray>> retained{};
  // Subscribed to; the message `birthPayload` on it sends `retained` again.
  QByteArray birthTopic{};
  QByteArray birthPayload = "online";
  // Requests are taken on PREFIX/READER/set and /get (request()).
  bool control = false;
};

class Publisher : public QObject, public Responses, private ConnectionListener {
  Q_OBJECT
 public:
  explicit Publisher(PublisherOptions options, QObject* parent = nullptr);
  ~Publisher() override;  // stop(0) if still running

  QString tagsTopic() const { return topics_.tags; }
  QString statusTopic() const { return topics_.status; }
  QString eventsTopic() const { return topics_.events; }
  QString presentTopic() const { return topics_.present; }

  // Opens the queue folder, before start(): the reads a former run left go
  // first; the present set it left comes with the answer. An error stops the
  // bridge: Busy (another process holds the queue) or Untrusted (the folder
  // could be steered by another user). With memoryOnly set, the folder cannot
  // be used: reads wait in memory, the status carries "storage":"memory",
  // and syncPending() tries the folder again.
  Result<DurableQueue::Opened> openQueue();

  // Starts connecting in the network thread; publishRead() and setStatus()
  // work before the first connection too.
  void start();
  // Queues one read: its record's fields. Written to the queue on disk
  // before it is handed on; synced after it is handed on when the oldest
  // unsynced read is a second old (or too many are unsynced).
  void publishRead(const QJsonObject& fields);
  // The same from a JSON object's text; anything else is ignored.
  void publishRead(const QByteArray& jsonObject);
  // Queues an arrive or leave for the events topic as publishRead() queues a
  // read; `present` changes the present set on disk in the same transaction.
  void publishEvent(const QJsonObject& fields, const PresentChange& present);
  // Saves changes of the present set (the tags' last reads) and syncs them.
  void savePresent(const PresentChange& change);
  // The retained list of the tags present (a JSON object's text): published
  // now, or on the next connection, and again on every connection; only the
  // latest goes out.
  void setPresent(const QByteArray& payload);
  // A response to a request (a JSON object's text), on PREFIX/READER/response:
  // QoS 1, not retained. It waits in memory for the broker as a read does,
  // goes out on the current or next connection, and is kept until the broker
  // acknowledges it (sent again only when a connection fell before that). At
  // most kMaxResponses wait: past them the oldest is let go. stop() drains
  // them with the reads, before the offline status; those still waiting then
  // are lost with the program (responsesLost()).
  void publishResponse(const QByteArray& payload) override;
  static constexpr size_t kMaxResponses = 1000;
  // Responses let go: over kMaxResponses, or still waiting when stop() ended.
  quint64 responsesLost() const;
  // A setting's last value known, retained on PREFIX/READER/state/KEY: now,
  // or on the next connection, and on every one.
  void setState(const QString& key, const QByteArray& value) override;
  // Syncs the reads written but not yet synced. The owner calls it within a
  // second of a read (QueueStore::kSyncEveryMs), for the reads that no later
  // publishRead() synced. A queue folder that could not be opened is tried
  // again here.
  void syncPending();
  // The retained status; "dropped" is added while reads have been dropped,
  // "storage":"memory" and "waiting":{"disk":N,"memory":M} while new reads
  // cannot be stored.
  void setStatus(const QJsonObject& status);
  // Waits up to drainMs for the queue to be acknowledged, then publishes
  // {"state":"offline"} (the last message of the run) and disconnects; when
  // the broker does not acknowledge it at once, the connection is closed
  // without a DISCONNECT, so that the broker's last will says offline. Ends
  // within drainMs plus about half a second whatever the broker and the name
  // service do: a network thread that does not end by then is left behind
  // (abandoned()). The reads then held in memory only are lost: the offline
  // status counts them as dropped, and so does the store. The counters then.
  Counters stop(int drainMs);
  // stop() left the network thread running: the object must not be destroyed.
  bool abandoned() const { return abandoned_; }

  Counters counters() const;
  bool isConnected() const;
  // On disk (false: in memory only, by choice or after a failure).
  bool durable() const;
  // Reads dropped over the queue's life (survives a restart with a folder).
  quint64 droppedTotal() const;
  QByteArray queueId() const;
  QByteArray clientId() const { return clientId_; }

 signals:
  // Delivered in the publisher's own thread, whatever thread noticed.
  void connected();
  // A connection failed or was lost; emitted when the problem changes, not at
  // every attempt. The message names the broker by host and port only.
  void connectionProblem(const QString& message);
  // Connected again after a problem was reported.
  void connectionBack(const QString& message);
  // The broker refused the login. beforeFirstConnection: no connection of
  // this run has succeeded yet (a wrong user name or password, most likely).
  void loginRefused(const QString& message, bool beforeFirstConnection);
  // The queue overflowed; total dropped so far. At most once a second.
  void readsDropped(quint64 total);
  // A message on the requests' topics (get: on /get); retained: the broker
  // kept it.
  void request(bool get, const QByteArray& payload, bool retained);
  // The queue folder failed (a full disk): new reads wait in memory from now
  // on; stored: the reads stored before, which still go out from the disk.
  void storageFailed(const QString& message, qint64 stored);
  // The queue folder takes reads again; inMemory: reads taken meanwhile,
  // still held in memory only.
  void storageBack(const QString& message, qint64 inMemory);

 private:
  // The retained status and what its last publication carried.
  struct Status {
    QJsonObject object;
    bool pending = false;  // to publish on the current (or next) connection
    int mid = -1;
    bool acked = false;
    quint64 dropped = 0;   // the dropped count it carried
    std::optional<Waiting> waiting;  // and its "waiting"
    qint64 atMs = 0;       // steady clock: its publication
  };

  // The connection's news, on the network thread: each takes mu_.
  void onConnected(bool again) override;
  void onDisconnected() override;
  void onAcknowledged(int mid) override;
  void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) override;
  void onTurn() override;
  void onProblem(const ConnectionProblem& problem) override;

  void queueMessage(const QJsonObject& fields, bool event, const PresentChange& present);
  void noteDropsLocked(qint64 now, quint64* total);
  void pumpLocked();
  void publishStatusLocked();
  void askRemovalLocked(qint64 now);
  void removeAcknowledged();
  void reopenStore();
  void syncStore();
  void storeFailed(const Error& error);
  void drainLocked(std::unique_lock<std::mutex>& lock, int drainMs);
  void pumpResponsesLocked();
  void sendOfflineLocked();

  const PublisherOptions options_;
  const ReaderTopics topics_;
  const QByteArray clientId_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  DurableQueue queue_;  // under mu_
  Connection connection_;  // under its own lock, taken after mu_ where both are
  // Under mu_ from here on.
  bool online_ = false;  // between the connection's onConnected() and onDisconnected()
  bool abandoned_ = false;
  bool stopped_ = false;  // no more reads or statuses taken
  bool closing_ = false;  // the offline status is out: no more reads handed over
  bool removalAsked_ = false;  // of the owner's thread, not yet done
  quint64 lostAtExit_ = 0;  // held in memory only when the run ended
  quint64 droppedReported_ = 0;
  qint64 droppedReportedAtMs_ = 0;  // steady clock
  Status status_;
  bool retainedPending_ = false;
  QByteArray present_;  // the retained present list; empty: none yet
  std::map<QByteArray, QByteArray> state_;  // the retained settings: topic, value
  bool statePending_ = false;
  bool presentPending_ = false;
  // Responses not yet acknowledged, oldest first; mid -1: not sent on this
  // connection.
  struct PendingResponse {
    QByteArray payload;
    int mid = -1;
  };
  std::deque<PendingResponse> responses_;
  quint64 responsesLost_ = 0;
};

}  // namespace kestrin::mqtt
