// The connection to the broker: a libmosquitto client in a network thread of
// its own, connected again with backoff whenever it fails or is lost, each
// connection a fresh client. libmosquitto has no connect time-out: an
// attempt that gets no answer within connectTimeoutMs is given up. Every
// interval is on the steady clock.
//
// Threads: the connection keeps its state under a mutex of its own, which
// it never holds while it calls its listener, as libmosquitto keeps its
// locks to itself. The owner publishes from its thread; the listener hears
// the broker's news on the network thread, one call after another, and
// guards its own state itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/broker_url.h"
#include "bridge/client.h"
#include "text/error.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrin::mqtt {

struct ConnectionOptions {
  BrokerUrl broker;
  QByteArray clientId;
  QByteArray willTopic;  // the last will, retained
  QByteArray willPayload;
  unsigned maxInflight = 50;  // messages of QoS 1 unacknowledged at a time
  int keepaliveSeconds = 15;
  int firstBackoffMs = 500;
  int maxBackoffMs = 4000;  // reconnection attempts are never further apart
  int connectTimeoutMs = 10000;  // from the attempt to the broker's answer
  std::vector<QByteArray> subscribeTopics{};  // subscribed to on every connection (QoS 1)
  // While connected, the network loop turns at least this often
  // (ConnectionListener::onTurn), and at once on the broker's news or a
  // message handed over; while connecting, every 100 ms.
  int turnMs = 100;
};

// A problem with the connection: its message, to tell a person, names the
// broker by host and port only; kind Denied: the broker refused the login
// (System: any other problem).
struct ConnectionProblem {
  Error error;
  bool beforeFirstConnection = false;  // no connection of this run succeeded yet
  bool loginRefused() const { return error.kind == Error::Kind::Denied; }
  QString message() const { return QString::fromStdString(error.message); }
};

// What the network thread tells, in its order.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  // The broker accepted the login; again: a problem was told since the last
  // connection. publish() works from now on.
  virtual void onConnected(bool again) = 0;
  // The connection is gone, or an attempt ended: nothing in flight any more.
  virtual void onDisconnected() = 0;
  // The broker acknowledged the message mid (QoS 1).
  virtual void onAcknowledged(int mid) = 0;
  virtual void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) = 0;
  // Each turn of the network loop: at least every ConnectionOptions::turnMs
  // while connected, every 100 ms while connecting.
  virtual void onTurn() = 0;
  // A problem, when it changes rather than at every attempt.
  virtual void onProblem(const ConnectionProblem& problem) = 0;
};

// When to try again and what to tell, after each attempt: the backoff
// doubles from first to max while attempts fail and starts again from first
// after a good connection, whose loss is retried at once. A lost connection
// is told once, and then nothing until it is back but a refused login;
// failures to connect at all are told when they change.
class ReconnectPolicy {
 public:
  ReconnectPolicy(int firstBackoffMs, int maxBackoffMs) : first_(firstBackoffMs), max_(maxBackoffMs), next_(first_) {}
  struct Step {
    bool tell = false;
    int waitMs = 0;
  };
  // An attempt ended: wasConnected, it had connected; problem: its message.
  Step after(bool wasConnected, bool loginRefused, const QString& problem);

 private:
  int first_;
  int max_;
  int next_;
  QString lastProblem_;
  bool outage_ = false;
};

class Connection {
 public:
  Connection(ConnectionOptions options, ConnectionListener& listener);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the network thread.
  void start();
  // The network thread was started and is neither joined nor left behind.
  bool running() const { return thread_.joinable(); }

  bool connected() const;
  // Hands a message to the current connection; false when there is none or
  // it is going. mid: its message ID, for onAcknowledged().
  bool publish(const QByteArray& topic, const QByteArray& payload, bool retain, int* mid = nullptr);
  // The network thread is to end: clean, with a DISCONNECT (the broker then
  // keeps the last will to itself); otherwise the connection is dropped.
  void quit(bool clean);
  // The network thread has ended.
  bool ended() const;
  // Waits up to ms for the network thread to end after quit(); the caller
  // holds no lock its listener takes. False: it did not (stuck in the name
  // service or a TLS handshake) and is left behind; it ends with the process,
  // and this object must then outlive it.
  bool end(int ms);

 private:
  struct Attempt {
    int rc = 0;
    int savedErrno = 0;
    bool wasConnected = false;
    int refusedCode = 0;  // the broker's CONNACK refusal
    bool everConnected = false;
  };
  void run();
  Attempt attempt();
  void serve(mosquitto* m, Attempt* a);
  bool quitting() const;
  ConnectionProblem describe(const Attempt& a) const;
  mosquitto* newClient();

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

  const ConnectionOptions options_;
  ConnectionListener& listener_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Under mu_.
  mosquitto* client_ = nullptr;  // the current attempt's client
  bool connected_ = false;
  bool connectedThisAttempt_ = false;
  bool everConnected_ = false;
  bool problemTold_ = false;  // since the last connection
  int refusedCode_ = 0;
  bool quit_ = false;
  bool cleanQuit_ = false;
  bool threadDone_ = false;
};

}  // namespace kestrin::mqtt
