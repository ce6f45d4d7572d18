/*
 * Turns the --mqtt options into a checked broker URL, then drives one Publisher for a reader.
 * start() builds the publisher's options and forwards each of its signals to the note callback. It
 * then opens the disk queue, publishes the "online" status and waits briefly for the first
 * connection attempt. read() hands records on and schedules disk syncs, portLost()/portBack()
 * republish the status, and finish() stops the publisher once and prints the summary. The flags
 * starting_, loginRefused_, finished_ and interrupted_ tie start(), the refusal signal,
 * interrupt() and finish() together.
 */
#include "cli/mqtt/bridge.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include "text/text.h"
#include "cli/mqtt/queue_store.h"

namespace kestrin::mqtt {

// Returns at the first failing check with a usage message. CompleteLogin fills the password and CA
// into the parsed URL in place.
BridgeSetup CheckBridgeOptions(const BridgeOptions& options) {
  UrlParse parsed = ParseBrokerUrl(options.url);
  if (!parsed.url) return {std::nullopt, parsed.error};
  if (options.queue < 1) return {std::nullopt, QStringLiteral("--mqtt-queue must be at least 1")};
  if (options.queueMb < 1) return {std::nullopt, QStringLiteral("--mqtt-queue-mb must be at least 1")};
  if (options.drainSeconds < 0) return {std::nullopt, QStringLiteral("--mqtt-drain must not be negative")};
  // A null prefix means the option was not given; an empty but non-null one is still checked.
  if (!options.discoveryPrefix.isNull()) {
    if (auto why = CheckTopicPrefix(options.discoveryPrefix))
      return {std::nullopt, QStringLiteral("--mqtt-discovery: ") + *why};
  }
  std::optional<QByteArray> env;
  // The optional separates an unset variable from one set to an empty value.
  if (qEnvironmentVariableIsSet("KESTRIN_MQTT_PASSWORD")) env = qgetenv("KESTRIN_MQTT_PASSWORD");
  if (auto error = CompleteLogin(&*parsed.url, options.passwordFile, env, options.caFile))
    return {std::nullopt, *error};
  return {parsed.url, {}};
}

// The parenthesis appears only when something was kept or lost; kept 2 and lost 0 append " (2 kept
// on disk for the next run)".
QString Summary(const Counters& c) {
  QString s = QStringLiteral("MQTT: %1 reads, %2 published, %3 acknowledged, %4 dropped, %5 remaining")
                  .arg(c.reads)
                  .arg(c.published)
                  .arg(c.acknowledged)
                  .arg(c.dropped)
                  .arg(c.remaining);
  QStringList where;
  if (c.kept > 0) where << QStringLiteral("%1 kept on disk for the next run").arg(c.kept);
  if (c.lost > 0) where << QStringLiteral("%1 lost, held in memory only").arg(c.lost);
  if (!where.isEmpty()) s += QStringLiteral(" (") + where.join(QStringLiteral(", ")) + ')';
  return s;
}

// Returns two retained (topic, JSON) pairs, a tag scanner and a connectivity sensor, both attached
// to one device identified by node.
std::vector<std::pair<QByteArray, QByteArray>> DiscoveryConfigs(const QString& prefix, const QString& reader,
                                                                const QString& tagsTopic, const QString& statusTopic,
                                                                const QString& version) {
  const QString node = QStringLiteral("kestrin_") + ReaderLevel(reader);
  const QJsonObject device{{"identifiers", QJsonArray{node}},
                           {"name", QStringLiteral("Kestrin reader %1").arg(reader)},
                           {"model", QStringLiteral("Kestrin active-tag reader")},
                           {"sw_version", version}};
  const QJsonObject scanner{{"topic", tagsTopic}, {"value_template", QStringLiteral("{{ value_json.tag }}")},
                            {"device", device}};
  // The status topic serves as both state and availability, so a "port-lost" status shows the
  // device available but OFF, and only "offline" makes it unavailable.
  const QJsonObject connectivity{
      {"name", QStringLiteral("Connectivity")},
      {"unique_id", node + QStringLiteral("_connectivity")},
      {"device_class", QStringLiteral("connectivity")},
      {"entity_category", QStringLiteral("diagnostic")},
      {"state_topic", statusTopic},
      {"value_template", QStringLiteral("{{ 'ON' if value_json.state == 'online' else 'OFF' }}")},
      {"availability_topic", statusTopic},
      {"availability_template", QStringLiteral("{{ 'offline' if value_json.state == 'offline' else 'online' }}")},
      {"device", device}};
  auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
  return {{(prefix + QStringLiteral("/tag/") + node + QStringLiteral("/tag/config")).toUtf8(), json(scanner)},
          {(prefix + QStringLiteral("/binary_sensor/") + node + QStringLiteral("/connectivity/config")).toUtf8(),
           json(connectivity)}};
}

Bridge::Bridge(BrokerUrl broker, const BridgeOptions& options, QString reader,
               std::function<void(const QString&)> note)
    : options_(options), broker_(std::move(broker)), reader_(std::move(reader)), note_(std::move(note)) {}

Bridge::~Bridge() {
  finish();
  // A network thread stuck in the name service still uses the publisher.
  if (publisher_ && publisher_->abandoned()) (void)publisher_.release();
}

// A reader given by its device path has no port, so "port" is JSON null.
QJsonObject Bridge::status(const QString& state) const {
  return {{"state", state},
          {"port", where_.port ? QJsonValue(*where_.port) : QJsonValue(QJsonValue::Null)},
          {"device", where_.device},
          {"speed", where_.speed},
          {"version", where_.version},
          {"since", since_}};
}

bool Bridge::start(const ReaderStatus& reader, int waitMs) {
  where_ = reader;
  PublisherOptions p;
  p.broker = broker_;
  p.reader = reader_;
  p.queueLimit = static_cast<qsizetype>(options_.queue);
  // For example, 2 MB becomes 2097152 bytes.
  p.queueBytes = options_.queueMb * 1024 * 1024;
  p.queueFolder = ReaderQueueFolder(options_.queueDir.isEmpty() ? DefaultQueueBase() : options_.queueDir, reader_);
  if (!options_.discoveryPrefix.isEmpty()) {
    const QString topics = broker_.prefix + '/' + ReaderLevel(reader_);
    p.retained = DiscoveryConfigs(options_.discoveryPrefix, reader_, topics + QStringLiteral("/tags"),
                                  topics + QStringLiteral("/status"), reader.version);
    // The publisher subscribes here and republishes the retained configs when a birth message
    // arrives.
    p.birthTopic = (options_.discoveryPrefix + QStringLiteral("/status")).toUtf8();
  }
  publisher_ = std::make_unique<Publisher>(p);
  connect(publisher_.get(), &Publisher::connectionProblem, this, [this](const QString& m) { note_(m); });
  connect(publisher_.get(), &Publisher::connectionBack, this, [this](const QString& m) { note_(m); });
  connect(publisher_.get(), &Publisher::storageFailed, this, [this](const QString& m, qint64 stored) {
    QString text = m + QStringLiteral("; new reads wait in memory until it has room (lost if the bridge stops)");
    if (stored > 0)
      text += QStringLiteral("; the %1 reads stored before stay on disk and go out as the broker takes them").arg(stored);
    note_(text);
  });
  connect(publisher_.get(), &Publisher::storageBack, this, [this](const QString& m, qint64 inMemory) {
    QString text = m;
    if (inMemory > 0) text += QStringLiteral("; %1 reads taken meanwhile wait in memory only").arg(inMemory);
    note_(text);
  });
  // first is true only when no connection has ever succeeded. During start() the refusal is
  // handled by its return value, so mustStop is emitted only afterwards.
  connect(publisher_.get(), &Publisher::loginRefused, this, [this](const QString& m, bool first) {
    if (first) {
      // Wrong credentials: retrying cannot mend them.
      loginRefused_ = true;
      note_(m);
      if (!starting_) emit mustStop();
      return;
    }
    note_(m + QStringLiteral("; reads wait in the queue"));
  });
  connect(publisher_.get(), &Publisher::readsDropped, this, [this](quint64 total) {
    note_(QStringLiteral("MQTT queue full (%1 reads or %2 MB): %3 oldest reads dropped so far")
              .arg(options_.queue)
              .arg(options_.queueMb)
              .arg(total));
  });

  // Busy or Refused ends the bridge before any connection; finished_ makes later finish() calls
  // return the counters without stopping or summarising.
  const Publisher::QueueOpening opening = publisher_->openQueue();
  if (opening.kind == Publisher::QueueOpening::Busy || opening.kind == Publisher::QueueOpening::Refused) {
    note_(opening.message);
    finished_ = true;
    return false;
  }
  // Failed is not fatal: reads wait in memory and the folder is retried.
  if (opening.kind == Publisher::QueueOpening::Failed)
    note_(opening.message + QStringLiteral(" (lost if the bridge stops) until the folder can be used; it is tried again "
                                           "every few seconds"));
  if (opening.loaded > 0)
    note_(QStringLiteral("MQTT: %1 reads queued by an earlier run go out first").arg(opening.loaded));

  since_ = QString::fromStdString(IsoUtc(WallMsNow()));
  publisher_->setStatus(status(QStringLiteral("online")));

  // The first attempt's outcome: connected, refused, or a problem (go on).
  QEventLoop loop;
  // All three ends of the first attempt, plus the waitMs timer, quit the nested loop. They are
  // connected before publisher_->start(), so no early signal is missed.
  QMetaObject::Connection a = connect(publisher_.get(), &Publisher::connected, &loop, &QEventLoop::quit);
  QMetaObject::Connection b = connect(publisher_.get(), &Publisher::connectionProblem, &loop, &QEventLoop::quit);
  QMetaObject::Connection c = connect(publisher_.get(), &Publisher::loginRefused, &loop, &QEventLoop::quit);
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  starting_ = true;
  publisher_->start();
  startLoop_ = &loop;
  // An interrupt() that arrived before this point skips the wait; one arriving during exec() quits
  // the loop through startLoop_.
  if (!interrupted_) loop.exec();
  startLoop_ = nullptr;
  starting_ = false;
  disconnect(a);
  disconnect(b);
  disconnect(c);
  // No drain and no summary: nothing can be delivered with refused credentials.
  if (loginRefused_) finish(false);
  return !loginRefused_;
}

// Lets a caller cut short the wait in start().
void Bridge::interrupt() {
  interrupted_ = true;
  if (startLoop_) startLoop_->quit();
}

// The single-shot timer is created once and started only when idle. A burst of reads therefore
// triggers at most one syncPending() per kSyncEveryMs, and that call also retries a disk queue
// that could not be opened.
void Bridge::read(const QJsonObject& record) {
  publisher_->publishRead(QJsonDocument(record).toJson(QJsonDocument::Compact));
  if (!syncTimer_) {
    syncTimer_ = new QTimer(this);
    syncTimer_->setSingleShot(true);
    connect(syncTimer_, &QTimer::timeout, this, [this] {
      if (publisher_) publisher_->syncPending();
    });
  }
  if (!syncTimer_->isActive()) syncTimer_->start(QueueStore::kSyncEveryMs);
}

// Both republish the full status with the stored reader details; only the state differs.
void Bridge::portLost() { publisher_->setStatus(status(QStringLiteral("port-lost"))); }

void Bridge::portBack() { publisher_->setStatus(status(QStringLiteral("online"))); }

// Runs at most once; later calls, including the destructor's, just return the current counters.
Counters Bridge::finish(bool drain) {
  if (!publisher_) return {};
  if (finished_) return publisher_->counters();
  finished_ = true;
  // Refused logins: nothing can go out, so nothing to wait for.
  const bool wait = drain && !loginRefused_;
  // drainSeconds 2.5 gives a 2500 ms wait for queued reads.
  const Counters c = publisher_->stop(wait ? static_cast<int>(options_.drainSeconds * 1000) : 0);
  // finish(false) stays silent: no summary line.
  if (drain) note_(Summary(c));
  return c;
}

}  // namespace kestrin::mqtt
