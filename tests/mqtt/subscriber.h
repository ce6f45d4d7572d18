// A subscriber on libmosquitto for tests: QoS 1, a persistent session (so that
// it gets what was published while a restarted broker was coming back), and
// every message kept in arrival order.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QtTest>
#include <mosquitto.h>

#include <functional>
#include <mutex>

struct Received {
  QString topic;
  QByteArray payload;
  bool retained = false;
  qint64 arrivedMs = 0;  // wall clock, ms since the epoch
  QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

class Subscriber {
 public:
  // caFile: TLS with that certificate authority.
  Subscriber(quint16 port, QString filter, QString caFile = {}, QString user = {}, QString password = {})
      : port_(port), filter_(std::move(filter)) {
    mosquitto_lib_init();
    const QByteArray id = "kestrin-test-sub-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    m_ = mosquitto_new(id.constData(), false, this);
    mosquitto_reconnect_delay_set(m_, 1, 1, false);
    if (!caFile.isEmpty()) mosquitto_tls_set(m_, caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
    if (!user.isEmpty()) mosquitto_username_pw_set(m_, user.toUtf8().constData(), password.toUtf8().constData());
    mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
      auto* s = static_cast<Subscriber*>(self);
      if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.toUtf8().constData(), 1);
    });
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mu_);
      s->subscribed_ = true;
    });
    mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mu_);
      s->received_.append({QString::fromUtf8(msg->topic),
                           QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen), msg->retain,
                           QDateTime::currentMSecsSinceEpoch()});
    });
  }
  ~Subscriber() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }

  // Connects and waits for the subscription to be acknowledged.
  bool start() {
    if (mosquitto_connect_async(m_, "127.0.0.1", port_, 10) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) return false;
    return waitFor([this](const QList<Received>&) {
      std::lock_guard lock(mu_);
      return subscribed_;
    }, 10000);
  }

  // Publishes with QoS 1 through the subscriber's own connection.
  bool publish(const QString& topic, const QByteArray& payload, bool retain = false) {
    return mosquitto_publish(m_, nullptr, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                             payload.constData(), 1, retain) == MOSQ_ERR_SUCCESS;
  }

  QList<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  QList<Received> on(const QString& topic) const {
    QList<Received> out;
    for (const Received& r : received())
      if (r.topic == topic) out << r;
    return out;
  }

  // Until pred holds for the messages so far; keeps the event loop running.
  bool waitFor(const std::function<bool(const QList<Received>&)>& pred, int ms) const {
    return QTest::qWaitFor([&] { return pred(received()); }, ms);
  }
  // Until the last message on topic has field "state" == state.
  bool waitForState(const QString& topic, const QString& state, int ms = 10000) const {
    return waitFor([&](const QList<Received>&) {
      const QList<Received> s = on(topic);
      return !s.isEmpty() && s.last().json().value("state").toString() == state;
    }, ms);
  }

 private:
  quint16 port_;
  QString filter_;
  mosquitto* m_ = nullptr;
  mutable std::mutex mu_;
  bool subscribed_ = false;
  QList<Received> received_;
};

// The "seq" of each message, in arrival order.
inline QList<qint64> Seqs(const QList<Received>& messages) {
  QList<qint64> out;
  for (const Received& m : messages) out << m.json().value("seq").toInteger();
  return out;
}

// What a consumer that drops QoS-1 duplicates keeps: each seq the first time.
inline QList<qint64> FirstSeen(const QList<qint64>& seqs) {
  QList<qint64> out;
  QSet<qint64> seen;
  for (qint64 s : seqs) {
    if (!seen.contains(s)) out << s;
    seen.insert(s);
  }
  return out;
}

inline QList<qint64> Range(qint64 from, qint64 to) {
  QList<qint64> out;
  for (qint64 i = from; i <= to; ++i) out << i;
  return out;
}
