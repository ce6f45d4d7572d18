/*
 * Keeps the console's picture of readers and tags from the bridges' messages. take() handles each
 * message by its kind; it updates the reader, the tag's places and the history, and returns the
 * changes as live events and new places. A tag's place is the reader it arrived at last, and
 * placed() compares it with the place taken before a change to tell whether it moved. Reader
 * updates go out at most once a second per reader: touch() sends one at once or marks the reader
 * pending, and due() must be called from time to time to send the pending ones. Bridge times are
 * wall-clock milliseconds; rates and the throttle use the steady clock passed in beside them.
 */
#include "site/model.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

#include "text/text.h"

namespace kestrin::site {

namespace {

// Reads per second: the reads of this window, over its length.
constexpr qint64 kRateWindowMs = 10000;
// A reader's changes go to the page at most this often.
constexpr qint64 kReaderPushMs = 1000;

// Anything that is not a JSON object, bad JSON included, becomes an empty object, so later lookups
// find no fields.
QJsonObject Object(const QByteArray& payload) {
  const QJsonDocument d = QJsonDocument::fromJson(payload);
  return d.isObject() ? d.object() : QJsonObject{};
}

// A state topic's payload: a JSON value (a number, a text in quotes, a list),
// or the text as it came.
QJsonValue StateValue(const QByteArray& payload) {
  // The brackets let a bare value parse: 42 gives the number 42, "on" in quotes gives the text on,
  // and on without quotes fails and is kept as its text.
  const QJsonDocument d = QJsonDocument::fromJson('[' + payload + ']');
  if (d.isArray() && d.array().size() == 1) return d.array().at(0);
  return QString::fromUtf8(payload);
}

// Empty text goes out as null, so the page sees no name rather than an empty one.
QJsonValue TextOrNull(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

}  // namespace

QJsonValue TimeJson(const std::optional<qint64>& ms) {
  return ms ? QJsonValue(QString::fromStdString(IsoUtc(*ms))) : QJsonValue();
}

std::optional<qint64> ParseTime(const QString& text) {
  // A time with no offset is read as local time and refused, so only times with Z or an offset
  // pass.
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
  return t.toMSecsSinceEpoch();
}

Model::Model(ModelOptions options, History* history) : options_(std::move(options)), history_(history) {}

Changes Model::take(const QString& reader, const QString& kind, const QByteArray& payload, qint64 wallMs,
                    qint64 steadyMs) {
  Changes out;
  // Any message makes its reader known, even one whose kind is not handled below.
  Reader& r = readers_[reader];
  if (kind == QLatin1String("status")) {
    r.status = Object(payload);
    r.pushedAt = -1;  // a change of state is shown at once
    touch(reader, steadyMs, &out);
  } else if (kind == QLatin1String("tags")) {
    // A tags message counts as one read; its payload is not looked at.
    countRead(r, wallMs, steadyMs);
    touch(reader, steadyMs, &out);
  } else if (kind == QLatin1String("events")) {
    const QJsonObject e = Object(payload);
    const QString queue = e.value(QStringLiteral("queue")).toString();
    const QJsonValue seq = e.value(QStringLiteral("seq"));
    // Only an event with a queue and a numeric seq is checked for repeats; without a history or
    // those fields, it is always taken.
    if (history_ && !queue.isEmpty() && seq.isDouble() &&
        !history_->takeOnce(reader, queue, seq.toInteger(), wallMs))
      return out;  // a repeat
    event(reader, e, wallMs, &out);
    touch(reader, steadyMs, &out);
  } else if (kind == QLatin1String("present")) {
    present(reader, Object(payload), &out);
    touch(reader, steadyMs, &out);
  } else if (kind.startsWith(QLatin1String("state/"))) {
    // "state/" is six characters, so state/power gives the key power.
    const QString key = kind.mid(6);
    const QJsonValue value = StateValue(payload);
    r.settings.insert(key, value);
    // A state change is sent at once, outside the reader throttle.
    out.events.push_back({"state", QJsonObject{{"reader", reader}, {"key", key}, {"value", value}}});
  }
  return out;
}

// recent keeps the steady times of the last 10 s of reads, dropping older ones each time a read
// comes.
void Model::countRead(Reader& r, qint64 wallMs, qint64 steadyMs) {
  ++r.reads;
  r.lastRead = wallMs;
  r.recent.push_back(steadyMs);
  while (!r.recent.empty() && r.recent.front() <= steadyMs - kRateWindowMs) r.recent.pop_front();
}

double Model::readsPerSecond(const Reader& r, qint64 steadyMs) const {
  // Counts again, because recent is trimmed only when a read comes; 25 reads within 10 s give 2.5
  // a second.
  const auto fresh = std::count_if(r.recent.begin(), r.recent.end(),
                                   [&](qint64 t) { return t > steadyMs - kRateWindowMs; });
  return static_cast<double>(fresh) * 1000.0 / kRateWindowMs;
}

void Model::event(const QString& reader, const QJsonObject& e, qint64 wallMs, Changes* out) {
  const QString tag = e.value(QStringLiteral("tag")).toString();
  const std::optional<qint64> time = ParseTime(e.value(QStringLiteral("time")).toString());
  const std::optional<qint64> first = ParseTime(e.value(QStringLiteral("first")).toString());
  // An event with no tag, or with a time or first that does not parse, is dropped with no change
  // and no history.
  if (tag.isEmpty() || !time || !first) return;
  const bool leave = e.value(QStringLiteral("event")).toString() == QLatin1String("leave");
  Reader& r = readers_[reader];
  Tag& t = tags_[tag];
  const std::optional<TagPlace> before = place(tag);
  // An arrive's row dates from its own time; a leave's dates from the visit's first read, which is
  // how leave() finds the row that began then.
  VisitRow v{tag, reader, leave ? *first : *time, *first, std::nullopt, std::nullopt, std::nullopt};
  if (e.value(QStringLiteral("reads")).isDouble()) v.reads = e.value(QStringLiteral("reads")).toInteger();
  if (leave) {
    ++r.leaves;
    v.left = *time;
    v.last = ParseTime(e.value(QStringLiteral("last")).toString());
    // A leave of an earlier visit than the one present now changes nothing
    // of where the tag is (a backlog coming late).
    auto here = t.at.find(reader);
    // Example: with the tag present here since 100, a leave at 90 keeps it here and a leave at 120
    // removes it.
    if (here != t.at.end() && here->second <= *time) {
      t.at.erase(here);
      r.present.erase(tag);
      // leftAt is set only once no reader holds the tag.
      if (t.at.empty()) t.leftAt = *time;
    }
    if (history_) history_->leave(v);
  } else {
    ++r.arrives;
    auto here = t.at.find(reader);
    // An arrive older than the one held does not change the place, but it is still counted and
    // written to the history.
    if (here == t.at.end() || here->second < *time) {
      t.at[reader] = *time;
      r.present[tag] = *time;
    }
    if (history_) history_->arrive(v);
  }
  QJsonObject data = visitJson(v);
  out->events.push_back({leave ? "leave" : "arrive", data});
  placed(tag, before, out);
}

// Replaces the reader's whole present list with the one in p; tags that left, came, or changed
// their arrive time are the touched ones.
void Model::present(const QString& reader, const QJsonObject& p, Changes* out) {
  Reader& r = readers_[reader];
  const std::optional<qint64> time = ParseTime(p.value(QStringLiteral("time")).toString());
  std::map<QString, qint64> now;
  for (const QJsonValue& v : p.value(QStringLiteral("tags")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString tag = o.value(QStringLiteral("tag")).toString();
    const std::optional<qint64> since = ParseTime(o.value(QStringLiteral("arrived")).toString());
    // An entry with no tag or no parseable arrived is skipped, so it counts as not present.
    if (!tag.isEmpty() && since) now[tag] = *since;
  }
  std::vector<QString> touched;
  for (const auto& [tag, since] : r.present)
    if (!now.count(tag)) touched.push_back(tag);
  for (const auto& [tag, since] : now)
    if (!r.present.count(tag) || r.present[tag] != since) touched.push_back(tag);
  for (const QString& tag : touched) {
    const std::optional<TagPlace> before = place(tag);
    Tag& t = tags_[tag];
    auto it = now.find(tag);
    if (it == now.end()) {
      t.at.erase(reader);
      // With no time in the message, leftAt becomes 0.
      if (t.at.empty()) t.leftAt = time.value_or(0);
    } else {
      t.at[reader] = it->second;
    }
    placed(tag, before, out);
  }
  // Unlike event(), this writes nothing to the history and counts no arrive or leave.
  r.present = std::move(now);
}

std::optional<TagPlace> Model::place(const QString& tag) const {
  auto it = tags_.find(tag);
  if (it == tags_.end()) return std::nullopt;
  const Tag& t = it->second;
  // A tag no reader holds has an empty reader and, as since, the time it left, or 0.
  if (t.at.empty()) return TagPlace{tag, {}, t.leftAt.value_or(0)};
  // The latest arrive; between two at the same time, the first by name.
  auto best = t.at.begin();
  // at is ordered by reader name and only a strictly later time replaces best, so a tie keeps the
  // first name.
  for (auto i = t.at.begin(); i != t.at.end(); ++i)
    if (i->second > best->second) best = i;
  return TagPlace{tag, best->first, best->second};
}

void Model::placed(const QString& tag, const std::optional<TagPlace>& before, Changes* out) {
  const std::optional<TagPlace> after = place(tag);
  // Nothing is sent for a tag never seen.
  if (!after) return;
  // present_at changes too when the tag comes to a second reader.
  out->events.push_back({"tag", tagJson(tag)});
  // A new place is recorded only when the reader or the since time differs from before.
  if (before && before->reader == after->reader && before->since == after->since) return;
  out->places.push_back(*after);
}

void Model::touch(const QString& reader, qint64 steadyMs, Changes* out) {
  Reader& r = readers_[reader];
  // Example: pushed at 5000, a change at 5400 is held as pending, and due() at 6000 or later sends
  // it; a pushedAt of -1 always sends.
  if (r.pushedAt >= 0 && steadyMs - r.pushedAt < kReaderPushMs) {
    r.pending = true;
    return;
  }
  r.pushedAt = steadyMs;
  r.pending = false;
  out->events.push_back({"reader", readerJson(reader, steadyMs)});
}

std::vector<LiveEvent> Model::due(qint64 steadyMs) {
  std::vector<LiveEvent> out;
  for (auto& [name, r] : readers_) {
    // Only readers with a held change whose last push was at least a second ago.
    if (!r.pending || steadyMs - r.pushedAt < kReaderPushMs) continue;
    r.pending = false;
    r.pushedAt = steadyMs;
    out.push_back({"reader", readerJson(name, steadyMs)});
  }
  return out;
}

bool Model::controllable(const QString& reader) const {
  auto it = readers_.find(reader);
  // A reader is controllable only when its bridge's status has control set to true; no status, or
  // control false or absent, means not.
  return it != readers_.end() && it->second.status.value(QStringLiteral("control")).toBool();
}

QJsonObject Model::readerJson(const QString& reader, qint64 steadyMs) const {
  // An unknown reader is shown from an empty record, so its state is unknown and its counts are
  // zero.
  static const Reader kNone;
  auto it = readers_.find(reader);
  const Reader& r = it == readers_.end() ? kNone : it->second;
  const QString state = r.status.value(QStringLiteral("state")).toString(QStringLiteral("unknown"));
  const QJsonObject waiting = r.status.value(QStringLiteral("waiting")).toObject();
  QString reason;
  // The console's read-only reason comes first; control is true only when neither reason applies.
  if (!options_.canControl)
    reason = QStringLiteral("The console is read-only: start it with --password-file to make changes.");
  else if (!controllable(reader))
    reason = QStringLiteral("The reader's bridge takes no requests: it runs without --mqtt-control.");
  QJsonObject o{{"reader", reader},
                {"state", state},
                {"online", state == QLatin1String("online")},
                {"device", r.status.value(QStringLiteral("device"))},
                {"speed", r.status.value(QStringLiteral("speed"))},
                {"version", r.status.value(QStringLiteral("version"))},
                {"reads_per_s", readsPerSecond(r, steadyMs)},
                {"reads_total", r.reads},
                {"arrives_total", r.arrives},
                {"leaves_total", r.leaves},
                {"waiting", QJsonObject{{"disk", waiting.value(QStringLiteral("disk")).toInteger()},
                                        {"memory", waiting.value(QStringLiteral("memory")).toInteger()}}},
                {"last_read", TimeJson(r.lastRead)},
                {"present", static_cast<qint64>(r.present.size())},
                {"control", reason.isEmpty()},
                {"control_reason", TextOrNull(reason)},
                {"zone", TextOrNull(zone(reader))},
                {"since", TimeJson(ParseTime(r.status.value(QStringLiteral("since")).toString()))}};
  // dropped is passed through only when the bridge's status has it.
  if (r.status.contains(QStringLiteral("dropped"))) o.insert("dropped", r.status.value(QStringLiteral("dropped")));
  return o;
}

std::vector<QString> Model::readers() const {
  std::vector<QString> out;
  for (const auto& [name, r] : readers_) out.push_back(name);
  return out;
}

QJsonObject Model::settingsJson(const QString& reader) const {
  auto it = readers_.find(reader);
  return it == readers_.end() ? QJsonObject{} : it->second.settings;
}

QJsonObject Model::tagJson(const QString& tag) const {
  const std::optional<TagPlace> p = place(tag);
  QJsonArray at;
  if (auto it = tags_.find(tag); it != tags_.end()) {
    std::vector<std::pair<QString, qint64>> list(it->second.at.begin(), it->second.at.end());
    // Listed with the latest arrive first.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [reader, since] : list) at.append(QJsonObject{{"reader", reader}, {"since", TimeJson(since)}});
  }
  // reader and since are null when no reader holds the tag.
  const bool here = p && !p->reader.isEmpty();
  return {{"tag", tag},
          {"name", TextOrNull(name(tag))},
          {"reader", here ? QJsonValue(p->reader) : QJsonValue()},
          {"since", here ? TimeJson(p->since) : QJsonValue()},
          {"present_at", at}};
}

std::vector<QString> Model::tags(const QString& q, int limit) const {
  std::vector<QString> all;
  for (const auto& [tag, t] : tags_) all.push_back(tag);
  for (const auto& [tag, name] : options_.names) all.push_back(tag);
  // Up to 100000 of the history's tags, merged with the live and the named ones, then sorted and
  // de-duplicated.
  if (history_)
    for (const QString& tag : history_->tags(100000)) all.push_back(tag);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<QString> out;
  for (const QString& tag : all) {
    // The limit counts matches, not tags looked at; q matches the tag or its name in any case.
    if (static_cast<int>(out.size()) >= limit) break;
    if (q.isEmpty() || tag.contains(q, Qt::CaseInsensitive) || name(tag).contains(q, Qt::CaseInsensitive))
      out.push_back(tag);
  }
  return out;
}

QJsonObject Model::visitJson(const VisitRow& v) const {
  QJsonValue dwell;
  // Dwell is from the first read to the last, in seconds: 1500 ms to 4000 ms gives 2.5; it is null
  // while no last read is known.
  if (v.last) dwell = static_cast<double>(*v.last - v.first) / 1000.0;
  return {{"tag", v.tag},
          {"name", TextOrNull(name(v.tag))},
          {"reader", v.reader},
          {"arrived", TimeJson(v.arrived)},
          {"first", TimeJson(v.first)},
          {"left", TimeJson(v.left)},
          {"last", TimeJson(v.last)},
          {"dwell_s", dwell},
          {"reads", v.reads ? QJsonValue(*v.reads) : QJsonValue()}};
}

QString Model::name(const QString& tag) const {
  auto it = options_.names.find(tag);
  return it == options_.names.end() ? QString() : it->second;
}

QString Model::zone(const QString& reader) const {
  auto it = options_.zones.find(reader);
  return it == options_.zones.end() ? QString() : it->second;
}

Model::ReaderCounts Model::counts(const QString& reader) const {
  ReaderCounts c;
  auto it = readers_.find(reader);
  if (it == readers_.end()) return c;
  const Reader& r = it->second;
  // Up only when the state is exactly online.
  c.up = r.status.value(QStringLiteral("state")).toString() == QLatin1String("online");
  c.reads = r.reads;
  c.arrives = r.arrives;
  c.leaves = r.leaves;
  c.present = static_cast<qint64>(r.present.size());
  const QJsonObject waiting = r.status.value(QStringLiteral("waiting")).toObject();
  c.disk = waiting.value(QStringLiteral("disk")).toInteger();
  c.memory = waiting.value(QStringLiteral("memory")).toInteger();
  return c;
}

}  // namespace kestrin::site
