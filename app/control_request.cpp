#include "app/control_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "app/printable_text.h"

namespace kestrin::app {

namespace {

ControlRefusal Refuse(std::string status, std::string message, std::optional<QJsonValue> id = std::nullopt) {
  return {std::move(status), std::move(message), std::move(id)};
}

// A key of the payload, made safe to quote in a sentence.
std::string Quoted(const QString& key) {
  std::string text = PrintableText(key.toStdString());
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return "'" + text + "'";
}

bool IsWholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  return std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0;
}

// The id: a text of 1..kMaxRequestIdLength characters or a whole number.
std::optional<QJsonValue> ReadId(const QJsonObject& o) {
  const QJsonValue id = o.value("id");
  if (id.isString() && !id.toString().isEmpty() && id.toString().size() <= kMaxRequestIdLength) return id;
  if (IsWholeNumber(id)) return id;
  return std::nullopt;
}

const RequestKey* FindKey(Verb verb, const QString& key) {
  for (const RequestKey& k : kRequestKeys)
    if (k.verb == verb && key == QLatin1String(k.key)) return &k;
  return nullptr;
}

std::string KeysOf(Verb verb) {
  std::string out;
  for (const RequestKey& k : kRequestKeys) {
    if (k.verb != verb) continue;
    if (!out.empty()) out += ", ";
    out += k.key;
  }
  return out;
}

std::string RangeText(const link::ValueRange& r) { return std::to_string(r.min) + " to " + std::to_string(r.max); }

// A whole number within the range, else why not. `name` names the key.
std::optional<ControlRefusal> CheckNumber(const QJsonValue& v, const link::ValueRange& range, const std::string& name,
                                          const QJsonValue& id, int& out) {
  if (!IsWholeNumber(v)) return Refuse("wrong-type", name + " takes a whole number", id);
  const double d = v.toDouble();
  if (d < range.min || d > range.max)
    return Refuse("out-of-range", name + " takes a value from " + RangeText(range), id);
  out = static_cast<int>(d);
  return std::nullopt;
}

// The values of a set key, or why they are refused.
std::optional<ControlRefusal> ReadValues(const RequestKey& key, const QJsonValue& v, const QJsonValue& id,
                                         OneShotValues& values) {
  const std::string name = key.key;
  if (key.setting) {
    int value = 0;
    if (auto refused = CheckNumber(v, FindReaderSetting(key.setting)->range, name, id, value)) return refused;
    values = {value};
    return std::nullopt;
  }
  switch (key.op) {
    case Operation::SetExciterIds: {
      const QJsonArray ids = v.toArray();
      if (!v.isArray() || ids.size() != 2)
        return Refuse("wrong-type", name + " takes two numbers, such as [12, 34]", id);
      values.assign(2, 0);
      for (int i = 0; i < 2; ++i)
        if (auto refused = CheckNumber(ids[i], kExciterIds, name, id, values[static_cast<size_t>(i)])) return refused;
      return std::nullopt;
    }
    case Operation::Reset:
      if (!v.isBool()) return Refuse("wrong-type", "reset takes true", id);
      if (!v.toBool()) return Refuse("out-of-range", "reset takes only true", id);
      return std::nullopt;
    case Operation::SetSpeed: {
      if (!v.isString()) return Refuse("wrong-type", "speed takes a serial setting such as \"9600,n,8,1\"", id);
      const QString text = v.toString().toLower();
      for (size_t i = 0; i < BaudSpecs.size(); ++i)
        if (text == QLatin1String(BaudSpecs[i])) {
          values = {static_cast<int>(i)};
          return std::nullopt;
        }
      return Refuse("out-of-range",
                    "speed takes one of the twelve serial settings from " + std::string(BaudSpecs.front()) + " to " +
                        BaudSpecs.back(),
                    id);
    }
    default:
      return std::nullopt;
  }
}

// "expires": an ISO 8601 time with its offset from UTC.
std::optional<QDateTime> ReadExpiry(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  const QString text = v.toString();
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  // A time without an offset would be the machine's local time.
  if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
  return t.toUTC();
}

}  // namespace

OneShot ControlRequest::operation() const {
  if (const ReaderSetting* s = setting()) return OneShotOf(*s);
  return OneShotOf(key->op);
}

ParsedRequest ParseControlRequest(const QByteArray& payload, const QDateTime& now) {
  if (payload.size() > kMaxRequestBytes)
    return Refuse("too-large", "the request is " + std::to_string(payload.size()) + " bytes, over the limit of " +
                                   std::to_string(kMaxRequestBytes));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
  if (error.error != QJsonParseError::NoError)
    return Refuse("malformed", "the request is not JSON (" + error.errorString().toStdString() + " at byte " +
                                   std::to_string(error.offset) + ")");
  if (!doc.isObject()) return Refuse("malformed", "the request is not a JSON object");
  const QJsonObject o = doc.object();

  const std::optional<QJsonValue> id = ReadId(o);
  if (!id) {
    if (!o.contains("id")) return Refuse("bad-id", "the request has no id");
    return Refuse("bad-id", "the request's id is neither a text of 1 to " + std::to_string(kMaxRequestIdLength) +
                                " characters nor a whole number");
  }
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.key() != "id" && it.key() != "set" && it.key() != "get" && it.key() != "expires")
      return Refuse("unknown-key", "the request has the unknown key " + Quoted(it.key()) +
                                       "; it takes id, set or get, and expires",
                    id);
  if (o.contains("set") == o.contains("get"))
    return Refuse("malformed", o.contains("set") ? "the request has both set and get; it takes one of them"
                                                 : "the request has neither set nor get",
                  id);

  ControlRequest r{*id, nullptr, {}, std::nullopt};
  if (o.contains("expires")) {
    r.expires = ReadExpiry(o.value("expires"));
    if (!r.expires)
      return Refuse("malformed", "expires takes an ISO 8601 time in UTC, such as 2025-01-31T12:00:00Z", id);
    if (*r.expires <= now)
      return Refuse("expired", "the request expired at " + r.expires->toString(Qt::ISODate).toStdString(), id);
  }

  if (o.contains("get")) {
    const QJsonValue get = o.value("get");
    if (!get.isString()) return Refuse("wrong-type", "get takes the name of one value, such as \"rssi_level\"", id);
    r.key = FindKey(Verb::Get, get.toString());
    if (!r.key)
      return Refuse("unknown-key", "get does not know " + Quoted(get.toString()) + "; it takes " + KeysOf(Verb::Get),
                    id);
    return r;
  }

  const QJsonValue set = o.value("set");
  if (!set.isObject()) return Refuse("malformed", "set takes an object with one setting, such as {\"gain\": 3}", id);
  const QJsonObject settings = set.toObject();
  if (settings.isEmpty()) return Refuse("malformed", "set names no setting", id);
  if (settings.size() > 1)
    return Refuse("too-many-keys",
                  "set names " + std::to_string(settings.size()) + " settings; a request takes one", id);
  r.key = FindKey(Verb::Set, settings.begin().key());
  if (!r.key)
    return Refuse("unknown-key",
                  "set does not know " + Quoted(settings.begin().key()) + "; it takes " + KeysOf(Verb::Set), id);
  if (auto refused = ReadValues(*r.key, settings.begin().value(), *id, r.values)) return *refused;
  return r;
}

}  // namespace kestrin::app
