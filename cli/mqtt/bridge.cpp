#include "cli/mqtt/bridge.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include "text/text.h"

namespace kestrin::mqtt {

BridgeSetup CheckBridgeOptions(const BridgeOptions& options) {
  UrlParse parsed = ParseBrokerUrl(options.url);
  if (!parsed.url) return {std::nullopt, parsed.error};
  if (options.queue < 1) return {std::nullopt, QStringLiteral("--mqtt-queue must be at least 1")};
  if (options.drainSeconds < 0) return {std::nullopt, QStringLiteral("--mqtt-drain must not be negative")};
  std::optional<QByteArray> env;
  if (qEnvironmentVariableIsSet("KESTRIN_MQTT_PASSWORD")) env = qgetenv("KESTRIN_MQTT_PASSWORD");
  if (auto error = CompleteLogin(&*parsed.url, options.passwordFile, env, options.caFile))
    return {std::nullopt, *error};
  return {parsed.url, {}};
}

QString Summary(const Counters& c) {
  return QStringLiteral("MQTT: %1 reads, %2 published, %3 acknowledged, %4 dropped, %5 remaining")
      .arg(c.reads)
      .arg(c.published)
      .arg(c.acknowledged)
      .arg(c.dropped)
      .arg(c.remaining);
}

Bridge::Bridge(BrokerUrl broker, const BridgeOptions& options, QString reader,
               std::function<void(const QString&)> note)
    : options_(options), note_(std::move(note)) {
  PublisherOptions p;
  p.broker = std::move(broker);
  p.reader = std::move(reader);
  p.queueLimit = static_cast<qsizetype>(options.queue);
  publisher_ = std::make_unique<Publisher>(p);
  connect(publisher_.get(), &Publisher::connectionProblem, this, [this](const QString& m) { note_(m); });
  connect(publisher_.get(), &Publisher::loginRefused, this, [this](const QString& m, bool) {
    note_(starting_ ? m : m + QStringLiteral("; reads wait in the queue"));
  });
  connect(publisher_.get(), &Publisher::readsDropped, this, [this](quint64 total) {
    note_(QStringLiteral("MQTT queue full (%1 reads): %2 oldest reads dropped so far").arg(options_.queue).arg(total));
  });
}

Bridge::~Bridge() { finish(); }

QJsonObject Bridge::status(const QString& state) const {
  return {{"state", state},
          {"port", reader_.port ? QJsonValue(*reader_.port) : QJsonValue(QJsonValue::Null)},
          {"device", reader_.device},
          {"speed", reader_.speed},
          {"version", reader_.version},
          {"since", since_}};
}

bool Bridge::start(const ReaderStatus& reader, int waitMs) {
  reader_ = reader;
  since_ = QString::fromStdString(IsoUtc(WallMsNow()));
  publisher_->setStatus(status(QStringLiteral("online")));

  // The first attempt's outcome: connected, refused, or a problem (go on).
  QEventLoop loop;
  bool refused = false;
  QMetaObject::Connection a = connect(publisher_.get(), &Publisher::connected, &loop, &QEventLoop::quit);
  QMetaObject::Connection b = connect(publisher_.get(), &Publisher::connectionProblem, &loop, &QEventLoop::quit);
  QMetaObject::Connection c = connect(publisher_.get(), &Publisher::loginRefused, &loop, [&](const QString&, bool first) {
    refused = first;
    loop.quit();
  });
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  starting_ = true;
  publisher_->start();
  loop.exec();
  starting_ = false;
  if (refused) finish(false);
  disconnect(a);
  disconnect(b);
  disconnect(c);
  return !refused;
}

void Bridge::read(const QJsonObject& record) {
  publisher_->publishRead(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void Bridge::portLost() { publisher_->setStatus(status(QStringLiteral("port-lost"))); }

void Bridge::portBack() { publisher_->setStatus(status(QStringLiteral("online"))); }

Counters Bridge::finish(bool drain) {
  if (finished_) return publisher_->counters();
  finished_ = true;
  const Counters c = publisher_->stop(drain ? static_cast<int>(options_.drainSeconds * 1000) : 0);
  if (drain) note_(Summary(c));
  return c;
}

}  // namespace kestrin::mqtt
