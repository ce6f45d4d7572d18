// Publishes reads and the reader's status to an MQTT broker, on libmosquitto in
// a network thread of its own.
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
// broker acknowledges them. With a queue folder the queue is on disk
// (QueueStore): a read is written there before it is handed to the broker's
// connection and synced within a second (QueueStore's policy), and what a run
// leaves unacknowledged goes out first in the next run. When the store cannot
// take a read (a full disk), the reads wait in memory, as a queue of their own
// (an identity drawn for the run), while the stored ones still go out and
// leave the store; the store is tried again every few seconds, and takes the
// reads again once it has room (the pages of removed reads are room). Reads
// held in memory only when the run ends are lost, and counted as dropped. Each connection is a
// fresh libmosquitto client, so that after a lost connection the queue alone
// decides what goes out again: the unacknowledged reads, from the oldest, in
// order. At most `window` reads are in flight at a time.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cli/mqtt/broker_url.h"
#include "cli/mqtt/publish_queue.h"
#include "cli/mqtt/queue_store.h"

struct mosquitto;
struct mosquitto_message;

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
};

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

class Publisher : public QObject {
  Q_OBJECT
 public:
  explicit Publisher(PublisherOptions options, QObject* parent = nullptr);
  ~Publisher() override;  // stop(0) if still running

  QString tagsTopic() const { return tagsTopic_; }
  QString statusTopic() const { return statusTopic_; }
  QString eventsTopic() const { return eventsTopic_; }
  QString presentTopic() const { return presentTopic_; }

  // Opens the queue folder, before start(): the reads a former run left go
  // first. Busy: another process holds the queue (nothing else works then).
  // Failed: the folder cannot be used; reads wait in memory, and the status
  // carries "storage":"memory"; syncPending() tries the folder again.
  struct QueueOpening {
    // Busy and Refused (the folder could be steered by another user) stop
    // the bridge; Failed goes on in memory.
    enum Kind { Memory, Disk, Busy, Refused, Failed } kind = Memory;
    QString message;  // Busy, Refused, Failed: what went wrong
    qsizetype loaded = 0;  // reads from a former run
  };
  QueueOpening openQueue();

  // Starts connecting in the network thread; publishRead() and setStatus()
  // work before the first connection too.
  void start();
  // Queues one read: jsonObject is a JSON object's text ("{...}"). Written to
  // the queue on disk before it is handed on; synced after it is handed on
  // when the oldest unsynced read is a second old (or too many are unsynced).
  void publishRead(const QByteArray& jsonObject);
  // Queues an arrive or leave for the events topic as publishRead() queues a
  // read; `present` changes the present set on disk in the same transaction.
  void publishEvent(const QByteArray& jsonObject, const PresentChange& present);
  // The present set the queue on disk holds (openQueue() loads it).
  std::vector<PresentTag> savedPresent() const;
  // Saves changes of the present set (the tags' last reads) and syncs them.
  void savePresent(const PresentChange& change);
  // The retained list of the tags present (a JSON object's text): published
  // now, or on the next connection, and again on every connection; only the
  // latest goes out.
  void setPresent(const QByteArray& payload);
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
  // The queue folder failed (a full disk): new reads wait in memory from now
  // on; stored: the reads stored before, which still go out from the disk.
  void storageFailed(const QString& message, qint64 stored);
  // The queue folder takes reads again; inMemory: reads taken meanwhile,
  // still held in memory only.
  void storageBack(const QString& message, qint64 inMemory);

 private:
  void run();
  mosquitto* newClient();
  void queueMessage(const QByteArray& jsonObject, bool event, const PresentChange& present);
  void pumpLocked();
  void publishStatusLocked();
  QByteArray statusPayloadLocked() const;
  QByteArray payloadLocked(QByteArray text, const QByteArray& queueId, quint64 seq) const;
  void toMemoryLocked();
  qsizetype adoptStoreLocked(std::unique_ptr<QueueStore> store);
  void reopenStore();
  Counters countersLocked() const;
  std::pair<qsizetype, qsizetype> waitingLocked() const;
  void flushAcknowledgedLocked(bool force);
  void closeStoreLocked();
  bool syncDueStoreLocked();
  void syncStore();
  quint64 droppedTotalLocked() const { return droppedBefore_ + queue_.dropped(); }

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

  const PublisherOptions options_;
  const QString tagsTopic_;
  const QString statusTopic_;
  const QByteArray tagsTopicBytes_;
  const QByteArray statusTopicBytes_;
  const QString eventsTopic_;
  const QString presentTopic_;
  const QByteArray eventsTopicBytes_;
  const QByteArray presentTopicBytes_;
  const QByteArray readerField_;  // ,"reader":"..."
  const QByteArray clientId_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool threadDone_ = false;
  bool abandoned_ = false;
  mosquitto* client_ = nullptr;  // the current connection's client; used under mu_ by both threads
  bool connected_ = false;
  bool connectedThisAttempt_ = false;
  bool everConnected_ = false;
  bool problemSaid_ = false;  // a problem was reported: say when connected again
  int refusedCode_ = 0;  // the last CONNACK refusal of the current connection
  bool quit_ = false;
  bool cleanDisconnect_ = false;  // at quit_: send DISCONNECT (the offline status was acknowledged)
  bool stopped_ = false;  // no more reads or statuses taken
  bool closing_ = false;  // the offline status is out: no more reads handed over

  // The store is used under mu_, but synced under storeMu_ alone (so that
  // the network thread can send while the disk works); lock order: mu_, then
  // storeMu_.
  std::mutex storeMu_;
  std::unique_ptr<QueueStore> store_;
  bool storeClosed_ = false;
  bool durableWanted_ = false;
  bool durable_ = false;  // new reads go to the store
  qint64 storeRetryAtMs_ = 0;  // steady clock: when not durable_, the next try of the store
  // The store's queue, and the run's queue in memory.
  QByteArray diskId_;
  quint64 diskNext_ = 1;
  QByteArray memoryId_;
  quint64 memoryNext_ = 1;
  std::vector<quint64> acknowledgedSeqs_;  // to remove from the store
  qint64 acknowledgedSinceMs_ = 0;
  qint64 unsyncedSinceMs_ = 0;  // steady clock: the oldest unsynced read's append

  PublishQueue queue_;
  quint64 droppedBefore_ = 0;  // by former runs of the queue
  quint64 lostAtExit_ = 0;  // held in memory only when the run ended
  quint64 reads_ = 0;
  quint64 events_ = 0;
  quint64 published_ = 0;
  quint64 acknowledged_ = 0;
  quint64 droppedReported_ = 0;
  qint64 droppedReportedAtMs_ = 0;

  QJsonObject status_;
  bool statusPending_ = false;  // to publish on the current (or next) connection
  bool retainedPending_ = false;
  int statusMid_ = -1;
  bool statusAcked_ = false;
  quint64 statusDropped_ = 0;  // the dropped count the last published status carried
  std::pair<qsizetype, qsizetype> statusWaiting_{};  // and its "waiting"
  qint64 statusAtMs_ = 0;  // steady clock: its publication

  std::vector<PresentTag> savedPresent_;  // as openQueue() found it
  QByteArray present_;  // the retained present list; empty: none yet
  bool presentPending_ = false;
};

}  // namespace kestrin::mqtt
