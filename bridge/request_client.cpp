/*
 * Carries out one request and response with a reader's bridge over MQTT, within one deadline.
 * CallRequest runs Exchanged on a worker thread and waits on a condition variable until the
 * deadline plus kStuckLookupMs. Exchanged turns libmosquitto's loop in short slices. The callbacks
 * record what arrives in an Exchange, and each turn reads that state to move in order: connect,
 * then subscribe, then publish once the SUBACK is in, then wait for the matching response.
 */
#include "bridge/request_client.h"

#include "bridge/client.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrin::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait in one turn of libmosquitto's loop.
constexpr int kLoopMs = 50;
// The lookup of the broker's name may block in the name service past the
// time-out; so long after it the call gives up on it.
constexpr int kStuckLookupMs = 1000;
// The refusal of a subscription in a SUBACK.
constexpr int kSubscriptionRefused = 0x80;

// Pads with leading zeros to digits characters.
QString Hex(quint64 n, int digits) { return QString::number(n, 16).rightJustified(digits, QLatin1Char('0')); }

// What the callbacks learn, for the loop that drives the exchange.
struct Exchange {
  // call is kept by reference, so it must outlive the Exchange; Exchanged's call does.
  explicit Exchange(const RequestCall& c) : call(c) {}
  const RequestCall& call;
  bool connected = false;
  int refusedCode = 0;  // the broker's CONNACK refusal
  int subscribeMid = -1;
  bool subscribed = false;
  bool subscriptionRefused = false;
  std::optional<QJsonObject> response;
};

void OnConnect(mosquitto*, void* self, int rc) {
  auto* x = static_cast<Exchange*>(self);
  if (rc == 0) {
    x->connected = true;
  } else {
    x->refusedCode = rc;
  }
}

void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
  auto* x = static_cast<Exchange*>(self);
  // Only the SUBACK for this exchange's own subscription counts; before it is sent, subscribeMid
  // is -1 and matches none.
  if (mid != x->subscribeMid) return;
  x->subscribed = true;
  // One topic was subscribed, so only granted[0] is looked at; an empty grant list counts as
  // refused.
  x->subscriptionRefused = count < 1 || granted[0] == kSubscriptionRefused;
}

void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* x = static_cast<Exchange*>(self);
  // Only the first matching response is kept; messages on other topics, or with a payload that is
  // not an object or has another id, are passed over.
  if (x->response || !message->topic || x->call.responseTopic != message->topic) return;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
  if (doc.isObject() && doc.object().value(QStringLiteral("id")) == x->call.id) x->response = doc.object();
}

mosquitto* NewExchangeClient(const RequestCall& call, Exchange* x) {
  ClientSetup setup{call.broker, call.clientId};
  setup.callbacks.connected = &OnConnect;
  setup.callbacks.subscribed = &OnSubscribe;
  setup.callbacks.message = &OnMessage;
  return NewClient(setup, x);
}

Error Fail(const QString& problem) { return ErrorOf(Error::Kind::Unreachable, problem); }

QString Why(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(savedErrno));
  if (rc == MOSQ_ERR_TLS) return QStringLiteral("TLS failed (certificate or certificate authority)");
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// The exchange itself, in the calling thread.
Result<QJsonObject> Exchanged(const RequestCall& call, Clock::time_point deadline) {
  const QString endpoint = call.broker.endpoint();
  const QString cannotReach = QStringLiteral("cannot reach MQTT broker %1: ").arg(endpoint);
  Exchange x(call);
  mosquitto* m = NewExchangeClient(call, &x);
  if (!m) return Fail(cannotReach + QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NOMEM)));
  const std::unique_ptr<mosquitto, void (*)(mosquitto*)> owner(m, &mosquitto_destroy);
  const QByteArray host = call.broker.host.toUtf8();
  // For example, a timeoutMs of 10000 gives 15 seconds, 2000 gives 7, and 0 gives the floor of 5.
  const int keepalive = std::max(5, call.timeoutMs / 1000 + 5);
  int rc = mosquitto_connect_async(m, host.constData(), call.broker.port, keepalive);
  if (rc != MOSQ_ERR_SUCCESS) return Fail(cannotReach + Why(rc, errno));

  bool published = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Waits at most 50 ms, or less when the deadline is nearer, so the deadline is checked every
    // turn.
    rc = mosquitto_loop(m, static_cast<int>(std::min<long long>(left, kLoopMs)), 1);
    // errno is saved at once, before later calls in this turn can change it.
    const int savedErrno = errno;
    // A refused login is checked before anything else, so it comes back as Denied even if the loop
    // also failed.
    if (x.refusedCode != 0)
      return ErrorOf(Error::Kind::Denied, QStringLiteral("MQTT broker %1 refused the login: %2")
                                              .arg(endpoint, QString::fromUtf8(mosquitto_connack_string(x.refusedCode))));
    // The response is checked before rc, so a response that arrived in the same turn as a lost
    // connection is still returned.
    if (x.response) break;
    if (rc != MOSQ_ERR_SUCCESS) {
      if (!x.connected) return Fail(cannotReach + Why(rc, savedErrno));
      return Fail(QStringLiteral("lost the connection to MQTT broker %1 before the response came").arg(endpoint));
    }
    if (!x.connected) {
      if (const int refused = SocketRefused(m)) return Fail(cannotReach + Why(MOSQ_ERR_ERRNO, refused));
      continue;
    }
    // Subscribed before the request goes out, so that its response cannot
    // pass before the subscription holds.
    if (x.subscribeMid < 0) {
      rc = mosquitto_subscribe(m, &x.subscribeMid, call.responseTopic.constData(), 1);
      if (rc != MOSQ_ERR_SUCCESS) return Fail(cannotReach + Why(rc, errno));
    } else if (x.subscriptionRefused) {
      return Fail(QStringLiteral("MQTT broker %1 refused the subscription to the reader's responses (see its ACL)")
                      .arg(endpoint));
    } else if (x.subscribed && !published) {
      rc = mosquitto_publish(m, nullptr, call.topic.constData(), static_cast<int>(call.payload.size()),
                             call.payload.constData(), 1, false);
      if (rc != MOSQ_ERR_SUCCESS) return Fail(cannotReach + Why(rc, errno));
      published = true;
    }
  }
  // One more loop turn, without waiting, lets the DISCONNECT go out before the client is
  // destroyed.
  if (x.connected) {
    mosquitto_disconnect(m);
    mosquitto_loop(m, 0, 1);
  }
  if (x.response) return *x.response;
  // The request went out but no answer came in time: TimedOut, with an empty message.
  if (published) return Error(Error::Kind::TimedOut, "");
  // Connected but never published means the SUBACK did not arrive before the deadline.
  if (x.connected) return Fail(QStringLiteral("MQTT broker %1 did not confirm the subscription in time").arg(endpoint));
  return Fail(cannotReach + QStringLiteral("no answer"));
}

}  // namespace

// The random part is always 16 hex digits, e.g. 0x1f becomes 000000000000001f after the PID.
QByteArray UniqueRequestId() {
  return QStringLiteral("kestrin-%1-%2")
      .arg(::getpid())
      .arg(Hex(QRandomGenerator::system()->generate64(), 16))
      .toUtf8();
}

Result<QJsonObject> CallRequest(const RequestCall& call) {
  InitLibrary();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(call.timeoutMs);
  // The exchange runs in a thread of its own, so that a lookup of the broker's
  // name that hangs in the name service is left behind rather than waited for.
  struct Shared {
    RequestCall call;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<QJsonObject>> result;
  };
  // The caller and the worker own Shared together, and call is copied into it. A worker left
  // behind after the wait gives up therefore still writes into live memory.
  auto shared = std::make_shared<Shared>();
  shared->call = call;
  std::thread worker([shared, deadline] {
    Result<QJsonObject> r = Exchanged(shared->call, deadline);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  // With timeoutMs 10000, for example, the wait ends at most 11 seconds after the call.
  if (!shared->cv.wait_until(lock, deadline + std::chrono::milliseconds(kStuckLookupMs),
                             [&] { return shared->result.has_value(); })) {
    lock.unlock();
    // Detached because a std::thread destroyed while still joinable ends the program.
    worker.detach();
    return Fail(QStringLiteral("cannot reach MQTT broker %1: no answer").arg(call.broker.endpoint()));
  }
  lock.unlock();
  // The worker sets the result as its last step, so this join returns promptly.
  worker.join();
  return *shared->result;
}

}  // namespace kestrin::mqtt
