// The console's state between the broker and the HTTP server: the model and
// the history under one mutex, which the connection's network thread holds
// while it delivers a message and each HTTP request takes to read. Live
// events go to the hub; requests to readers go out on the console's own
// connection and wait for their response on the subscription.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/connection.h"
#include "site/history.h"
#include "site/model.h"
#include "site/sse.h"

namespace kestrin::site {

struct ConsoleOptions {
  mqtt::BrokerUrl broker;
  ModelOptions model;
  int retentionDays = 30;
  int requestTimeoutMs = 10000;
  bool publish = false;
  QString discoveryPrefix;  // null: no discovery
};

// The outcome of a request to a reader, as HTTP gives it.
struct RequestAnswer {
  int httpStatus = 200;
  QJsonObject body;
};

class Console : public mqtt::ConnectionListener {
 public:
  Console(ConsoleOptions options, std::unique_ptr<History> history, std::function<void(const QString&)> note);
  ~Console() override;
  void start();
  // Ends the connection (cleanly, within a second or two).
  void stop();
  // The broker refused the login before a first connection.
  bool loginRefused() const;
  LiveHub& hub() { return hub_; }

  // What the API serves (each takes the lock).
  QJsonObject readers();
  std::optional<QJsonObject> reader(const QString& name);
  QJsonObject tags(const QString& q);
  std::optional<QJsonObject> tag(const QString& tag);
  std::vector<QJsonObject> visits(const VisitFilter& f);
  QByteArray metrics();
  // body: {"set":{KEY:VALUE}} or {"get":KEY}, checked as the bridge checks it.
  RequestAnswer request(const QString& reader, const QJsonObject& body);

  // HTTP requests by status, for /metrics.
  void countRequest(int status);

  // mqtt::ConnectionListener.
  // The connection's news, on its network thread: each takes mu_.
  void onConnected(bool again) override;
  void onDisconnected() override {}
  void onAcknowledged(int) override {}
  void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) override;
  void onTurn() override;
  // The same with mu_ held (or on one thread alone, as a test feeds it).
  void messageLocked(const QByteArray& topic, const QByteArray& payload, bool retained);
  void turnLocked();
  void onProblem(const mqtt::ConnectionProblem& problem) override;

 private:
  qint64 steadyMs() const;
  void sendLocked(const Changes& changes);
  void publishPlaceLocked(const TagPlace& place);
  void publishDiscoveryLocked();
  void metricsReaders(QByteArray* out);

  const ConsoleOptions options_;
  std::function<void(const QString&)> note_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<History> history_;
  Model model_;
  LiveHub hub_;
  std::unique_ptr<mqtt::Connection> connection_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  // Under mu_.
  std::map<QString, std::optional<QJsonObject>> waiting_;  // request id -> its response once it came
  qint64 prunedAt_ = -1;
  bool loginRefused_ = false;
  bool everConnected_ = false;

  std::atomic<qint64> messages_{0};
  std::mutex countsMu_;
  std::map<int, qint64> requests_;  // status -> count
};

}  // namespace kestrin::site
