/*
 * Ties the MQTT connection to the site model, the visit history and the live-event hub. Messages
 * from the network thread are split into reader and kind and passed to the model, whose changes go
 * out as live events and retained place messages. Periodic turns commit the history's batch of
 * writes, send the model's due events and prune old visits. HTTP handlers read the same state
 * under mu_, and request() publishes a control request and waits on cv_ until messageLocked stores
 * the matching response.
 */
#include "site/console.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "app/control_request.h"
#include "bridge/messages.h"
#include "bridge/request_client.h"
#include "text/text.h"

namespace kestrin::site {

namespace {

// Old visits are removed this often (and at the start).
constexpr qint64 kPruneEveryMs = 3600 * 1000;
// 86,400,000 ms; multiplied by retentionDays it gives the prune cutoff, for example 30 days back
// is 2,592,000,000 ms.
constexpr qint64 kDayMs = 24 * 3600 * 1000;
// What each query gives at most.
constexpr int kReaderVisits = 50;
constexpr int kTagVisits = 100;
// Passed to the model's tag search, which caps the list that tags() serves.
constexpr int kMaxTags = 1000;

QByteArray Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The kinds of message the console follows, after PREFIX/READER/.
bool Followed(const QString& kind) {
  // Matches the topics subscribed in the constructor; "state/" covers any depth, as the "state/#"
  // filter does.
  return kind == QLatin1String("status") || kind == QLatin1String("events") || kind == QLatin1String("present") ||
         kind == QLatin1String("tags") || kind == QLatin1String("response") || kind.startsWith(QLatin1String("state/"));
}

// A label value in Prometheus' text format: backslash, quote and newline escaped.
QByteArray LabelValue(const QString& text) {
  QByteArray out;
  for (char c : text.toUtf8()) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

Console::Console(ConsoleOptions options, std::unique_ptr<History> history, std::function<void(const QString&)> note)
    : options_(std::move(options)),
      note_(std::move(note)),
      history_(std::move(history)),
      model_(options_.model, history_.get()),
      hub_(64, 1000) {
  mqtt::ConnectionOptions c;
  c.broker = options_.broker;
  // A random suffix keeps two consoles on one broker from sharing a client ID, since an MQTT
  // broker disconnects the older client when a second one connects with the same ID.
  c.clientId = "kestrin-site-" + mqtt::RandomAlnum(10);
  const QByteArray prefix = options_.broker.prefix.toUtf8();
  // Retained "offline" from the will and retained "online" from onConnected mark the console's
  // state; discovery configs use this topic for availability.
  c.willTopic = prefix + "/site/status";
  c.willPayload = "offline";
  // "+" stands for any reader name. PREFIX/site/status also matches PREFIX/+/status, and
  // messageLocked drops it.
  for (const char* kind : {"status", "events", "present", "tags", "response", "state/#"})
    c.subscribeTopics.push_back(prefix + "/+/" + kind);
  connection_ = std::make_unique<mqtt::Connection>(std::move(c), *this);
}

Console::~Console() { stop(); }

void Console::start() {
  mqtt::InitLibrary();
  connection_->start();
}

void Console::stop() {
  // Live clients are ended first, even when the connection has already ended or never started.
  hub_.endAll();
  // The network thread's last news takes mu_: it is not held here.
  if (!connection_ || !connection_->running() || connection_->ended()) return;
  connection_->quit(true);
  connection_->end(3000);
}

bool Console::loginRefused() const {
  // loginRefused_ is written on the network thread in onProblem, so reading it needs mu_.
  std::lock_guard lock(const_cast<std::mutex&>(mu_));
  return loginRefused_;
}

qint64 Console::steadyMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

void Console::onConnected(bool again) {
  std::lock_guard lock(mu_);
  everConnected_ = true;
  if (again) note_(QStringLiteral("The MQTT broker %1 is connected again.").arg(options_.broker.endpoint()));
  // Runs on every connection, first or again, so the retained "online" replaces the will's
  // "offline" and the discovery configs are published again.
  connection_->publish(options_.broker.prefix.toUtf8() + "/site/status", "online", true);
  publishDiscoveryLocked();
}

void Console::onProblem(const mqtt::ConnectionProblem& p) {
  // The note is written without mu_; the lock is taken only to set the flag and wake waiters.
  note_(p.message());
  if (p.loginRefused() && p.beforeFirstConnection) {
    std::lock_guard lock(mu_);
    loginRefused_ = true;
    cv_.notify_all();
  }
}

void Console::onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) {
  std::lock_guard lock(mu_);
  messageLocked(topic, payload, retained);
}

void Console::onTurn() {
  std::lock_guard lock(mu_);
  turnLocked();
}

void Console::messageLocked(const QByteArray& topic, const QByteArray& payload, bool) {
  // Every delivered message is counted, including ones dropped below.
  ++messages_;
  const QString t = QString::fromUtf8(topic);
  const QString prefix = options_.broker.prefix + '/';
  if (!t.startsWith(prefix)) return;
  const QString rest = t.mid(prefix.size());
  const qsizetype slash = rest.indexOf('/');
  // A slash at 0 means an empty reader name, and -1 means there is no kind. With prefix "k",
  // "k/gate/state/online" gives reader "gate" and kind "state/online".
  if (slash <= 0) return;
  const QString reader = rest.left(slash);
  const QString kind = rest.mid(slash + 1);
  // "site" is the console's own namespace (its status and tag places), not a reader.
  if (reader == QLatin1String("site") || !Followed(kind)) return;
  if (kind == QLatin1String("response")) {
    const QJsonObject r = QJsonDocument::fromJson(payload).object();
    // toVariant().toString() lets a numeric or a text id match the text key.
    auto it = waiting_.find(r.value(QStringLiteral("id")).toVariant().toString());
    // Only ids that request() is still waiting for are stored, and only the first response for
    // each; the rest are ignored.
    if (it != waiting_.end() && !it->second) {
      it->second = r;
      cv_.notify_all();
    }
    return;
  }
  sendLocked(model_.take(reader, kind, payload, WallMsNow(), steadyMs()));
}

void Console::turnLocked() {
  const qint64 now = steadyMs();
  // Ends the transaction the history opened for the writes since the last turn, so they are
  // committed together.
  if (history_) history_->commit();
  for (const LiveEvent& e : model_.due(now)) hub_.send(e.name, Compact(e.data));
  // prunedAt_ is -1 until the first turn, so the first turn prunes and then pruning happens once
  // an hour.
  if (history_ && (prunedAt_ < 0 || now - prunedAt_ >= kPruneEveryMs)) {
    prunedAt_ = now;
    history_->prune(WallMsNow() - options_.retentionDays * kDayMs);
  }
}

void Console::sendLocked(const Changes& changes) {
  for (const LiveEvent& e : changes.events) hub_.send(e.name, Compact(e.data));
  for (const TagPlace& p : changes.places) publishPlaceLocked(p);
}

// PREFIX/site/tags/TAG, retained: where the tag is, or {"reader":null} with
// the time it left when it is present nowhere (kept, so that a consumer
// starting later still learns that the tag has gone).
void Console::publishPlaceLocked(const TagPlace& p) {
  // A named tag's place is needed by its discovery tracker even when publishing places is off.
  const bool discovery = !options_.discoveryPrefix.isNull() && !model_.name(p.tag).isEmpty();
  if (!options_.publish && !discovery) return;
  const QString zone = p.reader.isEmpty() ? QString() : model_.zone(p.reader);
  // An empty reader means the tag is present nowhere, and it is sent as null with an empty
  // in_zones.
  QJsonObject o{{"reader", p.reader.isEmpty() ? QJsonValue() : QJsonValue(p.reader)},
                {"since", TimeJson(p.since)},
                {"name", model_.name(p.tag).isEmpty() ? QJsonValue() : QJsonValue(model_.name(p.tag))},
                {"in_zones", zone.isEmpty() ? QJsonArray{} : QJsonArray{zone}}};
  connection_->publish(options_.broker.prefix.toUtf8() + "/site/tags/" + p.tag.toUtf8(), Compact(o), true);
}

// One Home Assistant device tracker per named tag, its state and attributes
// from the tag's place message: home while present at any reader, and the
// zone its reader is given in in_zones.
void Console::publishDiscoveryLocked() {
  if (options_.discoveryPrefix.isNull()) return;
  const QString prefix = options_.broker.prefix;
  // Only tags given names in the model options get a tracker.
  for (const auto& [tag, name] : options_.model.names) {
    const QString node = QStringLiteral("kestrin_site_") + tag;
    const QString place = prefix + QStringLiteral("/site/tags/") + tag;
    const QJsonObject config{
        {"name", QJsonValue()},
        {"unique_id", node},
        {"object_id", node},
        {"state_topic", place},
        {"value_template", "{{ 'home' if value_json.reader else 'not_home' }}"},
        {"json_attributes_topic", place},
        {"availability_topic", prefix + QStringLiteral("/site/status")},
        {"source_type", "router"},
        {"device", QJsonObject{{"identifiers", QJsonArray{node}}, {"name", name}, {"manufacturer", "Kestrin"},
                               {"model", "Active tag"}}}};
    // The config is retained, so a Home Assistant that starts later still finds the tracker.
    connection_->publish(
        (options_.discoveryPrefix + QStringLiteral("/device_tracker/") + node + QStringLiteral("/config")).toUtf8(),
        Compact(config), true);
  }
}

QJsonObject Console::readers() {
  std::lock_guard lock(mu_);
  QJsonArray list;
  // steadyMs() is passed so that the model can judge each reader against the same monotonic clock
  // it was fed in messageLocked.
  for (const QString& r : model_.readers()) list.append(model_.readerJson(r, steadyMs()));
  return {{"readers", list}};
}

std::optional<QJsonObject> Console::reader(const QString& name) {
  std::lock_guard lock(mu_);
  if (!model_.knows(name)) return std::nullopt;
  QJsonObject o = model_.readerJson(name, steadyMs());
  o.insert("settings", model_.settingsJson(name));
  QJsonObject ranges;
  QJsonArray speeds;
  for (const char* speed : link::BaudSpecs) speeds.append(QString::fromLatin1(speed));
  // Only requested Set commands get a range: Number and TwoIds give min and max, and Speed gives
  // the speed list as choices.
  for (const app::ReaderCommand& c : app::kReaderCommands) {
    if (!c.requested() || c.verb != app::Verb::Set) continue;
    if (c.takes == app::Takes::Number || c.takes == app::Takes::TwoIds)
      ranges.insert(c.key, QJsonObject{{"min", c.range.min}, {"max", c.range.max}});
    else if (c.takes == app::Takes::Speed)
      ranges.insert(c.key, QJsonObject{{"choices", speeds}});
  }
  o.insert("ranges", ranges);
  QJsonArray visits;
  if (history_) {
    VisitFilter f;
    f.reader = name;
    f.limit = kReaderVisits;
    for (const VisitRow& v : history_->visits(f)) visits.append(model_.visitJson(v));
  }
  o.insert("visits", visits);
  return o;
}

QJsonObject Console::tags(const QString& q) {
  std::lock_guard lock(mu_);
  QJsonArray list;
  for (const QString& t : model_.tags(q, kMaxTags)) list.append(model_.tagJson(t));
  return {{"tags", list}};
}

std::optional<QJsonObject> Console::tag(const QString& tag) {
  std::lock_guard lock(mu_);
  QJsonObject o = model_.tagJson(tag);
  QJsonArray visits, moves;
  std::vector<VisitRow> rows;
  if (history_) {
    VisitFilter f;
    f.tag = tag;
    f.limit = kTagVisits;
    rows = history_->visits(f);
  }
  // A tag with no stored visit, no present reader and no name is treated as unknown.
  if (rows.empty() && o.value("present_at").toArray().isEmpty() && model_.name(tag).isEmpty()) return std::nullopt;
  for (const VisitRow& v : rows) visits.append(model_.visitJson(v));
  // A move: a visit at another reader than the one before it.
  for (size_t i = rows.size(); i-- > 0;) {
    const QString from = i + 1 < rows.size() ? rows[i + 1].reader : QString();
    if (i + 1 < rows.size() && from == rows[i].reader) continue;
    moves.prepend(QJsonObject{{"from", from.isEmpty() ? QJsonValue() : QJsonValue(from)},
                              {"to", rows[i].reader},
                              {"time", TimeJson(rows[i].arrived)}});
  }
  o.insert("visits", visits);
  o.insert("moves", moves);
  return o;
}

std::vector<QJsonObject> Console::visits(const VisitFilter& f) {
  std::lock_guard lock(mu_);
  std::vector<QJsonObject> out;
  if (!history_) return out;
  for (const VisitRow& v : history_->visits(f)) out.push_back(model_.visitJson(v));
  return out;
}

RequestAnswer Console::request(const QString& reader, const QJsonObject& body) {
  auto refuse = [](int http, const char* status, const QString& message) {
    return RequestAnswer{http, QJsonObject{{"status", status}, {"message", message}}};
  };
  const bool set = body.contains(QStringLiteral("set")), get = body.contains(QStringLiteral("get"));
  // set == get covers both keys and neither; size() != 1 refuses any extra key.
  if (set == get || body.size() != 1)
    return refuse(400, "malformed", QStringLiteral("A request is {\"set\":{KEY:VALUE}} or {\"get\":KEY}."));
  // The id ties the response on PREFIX/READER/response back to this call.
  const QByteArray id = mqtt::UniqueRequestId();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QJsonObject payload = body;
  payload.insert("id", QString::fromLatin1(id));
  payload.insert("expires", TimeJson(now.toMSecsSinceEpoch() + options_.requestTimeoutMs));
  const QByteArray bytes = Compact(payload);
  // Checked as the bridge will check it, so that a value out of range is
  // refused here with the bridge's own words.
  const app::ParsedRequest parsed = app::ParseControlRequest(bytes, now);
  if (!parsed.ok())
    return refuse(400, parsed.refusal().status.c_str(), QString::fromStdString(parsed.refusal().message));
  // mu_ stays held from the publish until waiting_[key] exists. messageLocked needs mu_, so a
  // quick response cannot arrive before its slot is there.
  std::unique_lock lock(mu_);
  if (!model_.knows(reader)) return refuse(404, "unknown-reader", QStringLiteral("No reader of that name is known."));
  if (!model_.controllable(reader))
    return refuse(409, "control-off",
                  QStringLiteral("The reader's bridge takes no requests: start it with --mqtt-control."));
  const QByteArray topic = options_.broker.prefix.toUtf8() + '/' + reader.toUtf8() + (set ? "/set" : "/get");
  if (!connection_->publish(topic, bytes, false))
    return refuse(503, "no-broker", QStringLiteral("The console is not connected to the MQTT broker; try again later."));
  const QString key = QString::fromLatin1(id);
  // An empty optional marks the id as awaited.
  waiting_[key];
  // wait_for releases mu_ while it waits, which lets the network thread deliver the response. The
  // predicate checks again after each wakeup on cv_.
  const bool answered = cv_.wait_for(lock, std::chrono::milliseconds(options_.requestTimeoutMs),
                                     [&] { return waiting_[key].has_value(); });
  const std::optional<QJsonObject> response = waiting_[key];
  waiting_.erase(key);
  if (!answered || !response)
    return refuse(504, "no-response",
                  QStringLiteral("The reader's bridge did not answer within %1 s.").arg(options_.requestTimeoutMs / 1000));
  return {200, *response};
}

QByteArray Console::metrics() {
  QByteArray out;
  // Takes mu_ and releases it before the counters below, which need no mu_.
  metricsReaders(&out);
  auto metric = [&out](const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
  };
  metric("kestrin_site_mqtt_messages_total", "counter", "MQTT messages the console took from the broker.");
  out += "kestrin_site_mqtt_messages_total " + QByteArray::number(messages_.load()) + '\n';
  metric("kestrin_site_requests_total", "counter", "HTTP requests the console answered, by status code.");
  {
    // countsMu_ is kept apart from mu_, so that counting an HTTP request never waits on the model
    // or the history.
    std::lock_guard lock(countsMu_);
    for (const auto& [status, n] : requests_)
      out += "kestrin_site_requests_total{status=\"" + QByteArray::number(status) + "\"} " + QByteArray::number(n) + '\n';
  }
  metric("kestrin_site_live_clients", "gauge", "Clients following the live events.");
  out += "kestrin_site_live_clients " + QByteArray::number(static_cast<qint64>(hub_.clients())) + '\n';
  metric("kestrin_site_live_dropped_total", "counter", "Live clients dropped for not keeping up.");
  out += "kestrin_site_live_dropped_total " + QByteArray::number(hub_.dropped()) + '\n';
  // Held to the end, so that the history is read under the same lock as its writers.
  std::lock_guard lock(mu_);
  if (!history_) return out;
  metric("kestrin_site_history_visits", "gauge", "Visits kept in the history.");
  out += "kestrin_site_history_visits " + QByteArray::number(history_->count()) + '\n';
  metric("kestrin_site_history_bytes", "gauge", "Size of the history's database file.");
  out += "kestrin_site_history_bytes " + QByteArray::number(history_->bytes()) + '\n';
  return out;
}

// The per-reader series, each with a reader label.
void Console::metricsReaders(QByteArray* out) {
  std::lock_guard lock(mu_);
  struct Series {
    const char* name;
    const char* type;
    const char* help;
  };
  const Series series[] = {
      {"kestrin_reader_up", "gauge", "1 while the reader's bridge reports it online."},
      {"kestrin_reader_reads_total", "counter", "Reads of the reader the console has seen."},
      {"kestrin_reader_arrives_total", "counter", "Arrives at the reader the console has seen."},
      {"kestrin_reader_leaves_total", "counter", "Leaves from the reader the console has seen."},
      {"kestrin_reader_tags_present", "gauge", "Tags present at the reader."},
      {"kestrin_reader_queue_waiting", "gauge", "Reads waiting in the bridge's queue, on disk or in memory."},
  };
  const std::vector<QString> readers = model_.readers();
  for (size_t i = 0; i < std::size(series); ++i) {
    *out += QByteArray("# HELP ") + series[i].name + ' ' + series[i].help + "\n# TYPE " + series[i].name + ' ' +
            series[i].type + '\n';
    for (const QString& r : readers) {
      const Model::ReaderCounts c = model_.counts(r);
      const QByteArray label = "{reader=\"" + LabelValue(r) + '"';
      // Holds values for the first five series in order; the sixth, the queue, is written with one
      // line for disk and one for memory.
      const qint64 values[] = {c.up ? 1 : 0, c.reads, c.arrives, c.leaves, c.present};
      if (i < std::size(values)) {
        *out += series[i].name + label + "} " + QByteArray::number(values[i]) + '\n';
      } else {
        *out += series[i].name + label + ",where=\"disk\"} " + QByteArray::number(c.disk.value_or(0)) + '\n';
        *out += series[i].name + label + ",where=\"memory\"} " + QByteArray::number(c.memory.value_or(0)) + '\n';
      }
    }
  }
}

void Console::countRequest(int status) {
  std::lock_guard lock(countsMu_);
  // A status seen for the first time starts at 0 in the map before the increment.
  ++requests_[status];
}

}  // namespace kestrin::site
