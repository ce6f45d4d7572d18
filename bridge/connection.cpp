#include "bridge/connection.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>

namespace kestrin::mqtt {

namespace {

// The network thread's longest sleep in libmosquitto while it connects (the
// attempt's time-out is checked at each turn).
constexpr int kLoopMs = 100;

}  // namespace

// With first 500 and max 4000, failures wait 500, 1000, 2000, 4000, 4000 ms; a lost connection
// resets the backoff to 500 and is retried at once, and the next failure waits 500.
ReconnectPolicy::Step ReconnectPolicy::after(bool wasConnected, bool loginRefused, const QString& problem) {
  if (wasConnected) {
    next_ = first_;
    outage_ = true;
  }
  Step step;
  // A loss is always told; a failure only when its message differs from the last one told. outage_
  // stays set once a connection has been lost, so from then on a failure is told only if it is a
  // refused login.
  step.tell = wasConnected || (problem != lastProblem_ && (!outage_ || loginRefused));
  // lastProblem_ changes only when something is told, so "no answer" twice in a row is told once.
  if (step.tell) lastProblem_ = problem;
  step.waitMs = wasConnected ? 0 : next_;
  if (!wasConnected) next_ = std::min(next_ * 2, max_);
  return step;
}

Connection::Connection(ConnectionOptions options, ConnectionListener& listener)
    : options_(std::move(options)), listener_(listener) {
  InitLibrary();
}

Connection::~Connection() {
  // The owner ends the thread (end()) before it goes; a thread left
  // behind is the owner's to outlive.
  if (thread_.joinable()) thread_.detach();
}

void Connection::start() {
  // A second start() while the thread is joinable does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    run();
    // threadDone_ is set under mu_ after run() returns, and the notify wakes end()'s wait.
    std::lock_guard lock(mu_);
    threadDone_ = true;
    cv_.notify_all();
  });
}

bool Connection::connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

bool Connection::ended() const {
  std::lock_guard lock(mu_);
  return threadDone_;
}

bool Connection::quitting() const {
  std::lock_guard lock(mu_);
  return quit_;
}

bool Connection::publish(const QByteArray& topic, const QByteArray& payload, bool retain, int* mid) {
  std::lock_guard lock(mu_);
  // Holding mu_ keeps client_ alive for the call: attempt() clears it under mu_ before destroying
  // the client. Every message goes at QoS 1.
  if (!connected_ || !client_) return false;
  return mosquitto_publish(client_, mid, topic.constData(), static_cast<int>(payload.size()), payload.constData(), 1,
                           retain) == MOSQ_ERR_SUCCESS;
}

void Connection::quit(bool clean) {
  std::lock_guard lock(mu_);
  quit_ = true;
  cleanQuit_ = clean;
  // A quit before the client exists is handled in attempt(), which sends the DISCONNECT once
  // client_ is set.
  if (client_ && clean) mosquitto_disconnect(client_);
  // Dropped: the network loop wakes now, whatever its turn's length, and
  // ends the connection without a DISCONNECT.
  if (client_ && !clean && connected_ && mosquitto_socket(client_) >= 0) ::shutdown(mosquitto_socket(client_), SHUT_RDWR);
  cv_.notify_all();
}

bool Connection::end(int ms) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(mu_);
  // Joins only once the thread has finished; after a time-out it is detached, so running() becomes
  // false.
  if (cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return threadDone_; })) {
    lock.unlock();
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

void Connection::run() {
  ReconnectPolicy policy(options_.firstBackoffMs, options_.maxBackoffMs);
  for (;;) {
    // Checked on both sides of an attempt, so a quit during one neither tells a problem nor waits.
    if (quitting()) return;
    const Attempt a = attempt();
    if (quitting()) return;
    const ConnectionProblem problem = describe(a);
    const ReconnectPolicy::Step step = policy.after(a.wasConnected, problem.loginRefused(), problem.message());
    if (step.tell) {
      {
        std::lock_guard lock(mu_);
        // Set before telling, so the next onConnected reports again as true.
        problemTold_ = true;
      }
      listener_.onProblem(problem);
    }
    std::unique_lock lock(mu_);
    // The predicate ends the wait at once on quit; a wait of 0 after a loss goes straight to the
    // next attempt.
    if (cv_.wait_for(lock, std::chrono::milliseconds(step.waitMs), [this] { return quit_; })) return;
  }
}

Connection::Attempt Connection::attempt() {
  {
    std::lock_guard lock(mu_);
    connectedThisAttempt_ = false;
    refusedCode_ = 0;
  }
  Attempt a;
  mosquitto* m = newClient();
  const QByteArray host = options_.broker.host.toUtf8();
  a.rc = m ? mosquitto_connect_async(m, host.constData(), options_.broker.port, options_.keepaliveSeconds)
           : MOSQ_ERR_NOMEM;
  // errno is taken at once, before later calls can change it.
  a.savedErrno = errno;
  if (a.rc == MOSQ_ERR_SUCCESS) {
    {
      std::lock_guard lock(mu_);
      client_ = m;
      if (quit_ && cleanQuit_) mosquitto_disconnect(m);
    }
    serve(m, &a);
  }
  {
    std::lock_guard lock(mu_);
    a.wasConnected = connectedThisAttempt_;
    a.refusedCode = refusedCode_;
    a.everConnected = everConnected_;
    // client_ is cleared under the lock before mosquitto_destroy, so publish() never reaches a
    // destroyed client; the listener hears onDisconnected after every attempt, even one that never
    // started.
    connected_ = false;
    client_ = nullptr;
  }
  listener_.onDisconnected();
  if (m) mosquitto_destroy(m);
  return a;
}

void Connection::serve(mosquitto* m, Attempt* a) {
  const auto started = std::chrono::steady_clock::now();
  // While connecting the loop turns every kLoopMs, so refusal and time-out are checked that often;
  // once connected it uses options_.turnMs.
  int turnMs = kLoopMs;
  for (;;) {
    a->rc = mosquitto_loop(m, turnMs, 1);
    a->savedErrno = errno;
    if (a->rc != MOSQ_ERR_SUCCESS) return;
    {
      std::lock_guard lock(mu_);
      turnMs = connected_ ? options_.turnMs : kLoopMs;
      if (quit_ && !cleanQuit_) return;  // dropped without DISCONNECT: the will goes out
      if (!connected_ && !quit_) {
        // Without this, a refused TCP connection would wait out the whole connect time-out.
        if (const int refused = SocketRefused(m)) {
          a->rc = MOSQ_ERR_ERRNO;
          a->savedErrno = refused;
          return;
        }
        // Measured from the start of serve(): with 10000 ms, an attempt still unanswered after 10
        // s ends as MOSQ_ERR_TIMEOUT.
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(options_.connectTimeoutMs)) {
          a->rc = MOSQ_ERR_TIMEOUT;
          return;
        }
      }
    }
    listener_.onTurn();
  }
}

ConnectionProblem Connection::describe(const Attempt& a) const {
  const QString endpoint = options_.broker.endpoint();
  auto problem = [](Error::Kind kind, const QString& message, bool beforeFirst = false) {
    return ConnectionProblem{Error(kind, message.toStdString()), beforeFirst};
  };
  // A CONNACK refusal wins over the loop's result code; only a refusal marks a problem as before
  // the first connection.
  if (a.refusedCode != 0)
    return problem(Error::Kind::Denied,
                   QStringLiteral("MQTT broker %1 refused the login: %2")
                       .arg(endpoint, QString::fromUtf8(mosquitto_connack_string(a.refusedCode))),
                   !a.everConnected);
  QString why;
  if (a.wasConnected) {
    why = QStringLiteral("lost the connection to MQTT broker %1").arg(endpoint);
  } else if (a.rc == MOSQ_ERR_TLS) {
    why = QStringLiteral("TLS with MQTT broker %1 failed (certificate or certificate authority)").arg(endpoint);
  } else if (a.rc == MOSQ_ERR_TIMEOUT) {
    why = QStringLiteral("cannot reach MQTT broker %1: no answer").arg(endpoint);
  } else {
    // For MOSQ_ERR_ERRNO, savedErrno may be SocketRefused's code, so a refusal reads as strerror's
    // text for ECONNREFUSED.
    const QString cause = a.rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(a.savedErrno))
                                                 : QString::fromUtf8(mosquitto_strerror(a.rc));
    why = QStringLiteral("cannot reach MQTT broker %1: %2").arg(endpoint, cause);
  }
  return problem(Error::Kind::System, why);
}

mosquitto* Connection::newClient() {
  ClientSetup setup{options_.broker, options_.clientId};
  setup.threaded = true;  // the owner publishes from its own thread
  setup.maxInflight = options_.maxInflight;
  setup.willTopic = options_.willTopic;
  setup.willPayload = options_.willPayload;
  setup.callbacks.connected = &Connection::OnConnect;
  setup.callbacks.disconnected = &Connection::OnDisconnect;
  setup.callbacks.published = &Connection::OnPublish;
  setup.callbacks.message = &Connection::OnMessage;
  return NewClient(setup, this);
}

// libmosquitto's callbacks, on the network thread: the connection's state
// under its lock, then the listener told without it.
void Connection::OnConnect(mosquitto* m, void* self, int rc) {
  // A nonzero rc records the refusal and leaves connected_ false. Each attempt is a fresh
  // clean-session client, so the subscriptions are made anew on every connection.
  auto* c = static_cast<Connection*>(self);
  bool again = false;
  {
    std::lock_guard lock(c->mu_);
    if (rc != 0) {
      c->refusedCode_ = rc;
      return;
    }
    c->connected_ = true;
    c->connectedThisAttempt_ = true;
    c->everConnected_ = true;
    for (const QByteArray& topic : c->options_.subscribeTopics) mosquitto_subscribe(m, nullptr, topic.constData(), 1);
    again = c->problemTold_;
    c->problemTold_ = false;
  }
  c->listener_.onConnected(again);
}

// The listener hears onDisconnected here and again when attempt() ends.
void Connection::OnDisconnect(mosquitto*, void* self, int) {
  auto* c = static_cast<Connection*>(self);
  {
    std::lock_guard lock(c->mu_);
    c->connected_ = false;
  }
  c->listener_.onDisconnected();
}

void Connection::OnPublish(mosquitto*, void* self, int mid) { static_cast<Connection*>(self)->listener_.onAcknowledged(mid); }

void Connection::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* c = static_cast<Connection*>(self);
  const QByteArray topic(message->topic);
  // Topic and payload are copied into QByteArrays, so the listener's data outlives libmosquitto's
  // message.
  const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
  c->listener_.onMessage(topic, payload, message->retain);
}

}  // namespace kestrin::mqtt
