/*
 * Turns a control payload into a ControlRequest or a ControlRefusal, and checks the values a
 * response claims for a command. ParseControlRequest first runs Scanner over at most
 * kMaxRequestBytes of raw bytes. The scan looks for an id, a repeated key and a number no double
 * can hold: Qt's parser either loses these facts or never reaches them. It then parses with
 * QJsonDocument and checks, in a fixed order: size, syntax, shape, repeated keys, id, top-level
 * keys, set against get, expiry, and last the one key and its value. The first check that fails
 * picks the status word. ReadValues and CheckNumber serve both the request path and
 * CheckResponseValue.
 */
#include "app/control_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/printable_text.h"

namespace kestrin::app {

namespace {

// Without an id the refusal has no response due, as ControlRefusal::responseDue shows.
ControlRefusal Refuse(std::string status, std::string message, std::optional<QJsonValue> id = std::nullopt) {
  return {std::move(status), std::move(message), std::move(id)};
}

// A key of the payload, made safe to quote in a sentence.
std::string Quoted(const QString& key) {
  // A text over 40 bytes keeps its first 40 and gains "...", so the quote stays short whatever the
  // key's length.
  std::string text = PrintableText(key.toStdString());
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return "'" + text + "'";
}

bool IsWholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  // The bound is 2^53, up to which a double holds every whole number exactly: 3.0 passes, while
  // 1.0e16, 3.5 and Infinity are refused.
  return std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0;
}

// The id: a text of 1..kMaxRequestIdLength characters or a whole number.
std::optional<QJsonValue> ReadId(const QJsonObject& o) {
  const QJsonValue id = o.value("id");
  // An empty text, or one over kMaxRequestIdLength UTF-16 units (QString's size), is no id. A
  // missing "id" is Undefined and fails both tests.
  if (id.isString() && !id.toString().isEmpty() && id.toString().size() <= kMaxRequestIdLength) return id;
  if (IsWholeNumber(id)) return id;
  return std::nullopt;
}

std::string KeysOf(Verb verb) {
  std::string out;
  for (const ReaderCommand& k : kReaderCommands) {
    // Rows without a key name are skipped; the rest keep the table's order, joined with ", ".
    if (!k.key || k.verb != verb) continue;
    if (!out.empty()) out += ", ";
    out += k.key;
  }
  return out;
}

std::string RangeText(const link::ValueRange& r) { return std::to_string(r.min) + " to " + std::to_string(r.max); }

// A whole number within the range, else why not. `name` names the key.
std::optional<ControlRefusal> CheckNumber(const QJsonValue& v, const link::ValueRange& range, const std::string& name,
                                          const QJsonValue& id, int& out) {
  // Type is checked before range: 3.5 or "3" gives wrong-type, while 300 against 0..250 gives
  // out-of-range; both ends of the range are allowed.
  if (!IsWholeNumber(v)) return Refuse("wrong-type", name + " takes a whole number", id);
  const double d = v.toDouble();
  if (d < range.min || d > range.max)
    return Refuse("out-of-range", name + " takes a value from " + RangeText(range), id);
  // The cast comes only after the range check, so the double is whole and within the range's ints.
  out = static_cast<int>(d);
  return std::nullopt;
}

// The values of a set key, or why they are refused.
std::optional<ControlRefusal> ReadValues(const ReaderCommand& key, const QJsonValue& v, const QJsonValue& id,
                                         CommandValues& values) {
  // Each message starts with the key's name so that it reads as a sentence; CheckResponseValue
  // reuses it as its error text.
  const std::string name = key.key;
  switch (key.takes) {
    case Takes::Number: {
      int value = 0;
      if (auto refused = CheckNumber(v, key.range, name, id, value)) return refused;
      values = {value};
      return std::nullopt;
    }
    case Takes::TwoIds: {
      // A non-array becomes an empty array here, and either test refuses it.
      const QJsonArray ids = v.toArray();
      if (!v.isArray() || ids.size() != 2)
        return Refuse("wrong-type", name + " takes two numbers, such as [12, 34]", id);
      // Both slots exist before CheckNumber writes into them, and each ID is checked against the
      // same range: [12, 34] gives {12, 34}.
      values.assign(2, 0);
      for (int i = 0; i < 2; ++i)
        if (auto refused = CheckNumber(ids[i], key.range, name, id, values[static_cast<size_t>(i)])) return refused;
      return std::nullopt;
    }
    case Takes::Yes:
      if (!v.isBool()) return Refuse("wrong-type", name + " takes true", id);
      // false has the right type but is not a value reset accepts, hence out-of-range; no value is
      // stored.
      if (!v.toBool()) return Refuse("out-of-range", name + " takes only true", id);
      return std::nullopt;
    case Takes::Speed: {
      if (!v.isString()) return Refuse("wrong-type", name + " takes a serial setting such as \"9600,n,8,1\"", id);
      const QString text = v.toString().toLower();
      for (size_t i = 0; i < BaudSpecs.size(); ++i)
        if (text == QLatin1String(BaudSpecs[i])) {
          // The stored value is the entry's index in BaudSpecs, not the speed; RunControl turns it
          // back into text.
          values = {static_cast<int>(i)};
          return std::nullopt;
        }
      return Refuse("out-of-range",
                    name + " takes one of the twelve serial settings from " + std::string(BaudSpecs.front()) +
                        " to " + BaudSpecs.back(),
                    id);
    }
    // Keys that take nothing leave values as they were.
    case Takes::Nothing:
      return std::nullopt;
  }
  return std::nullopt;
}

// "expires": an ISO 8601 time with its offset from UTC.
std::optional<QDateTime> ReadExpiry(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  const QString text = v.toString();
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  // A time without an offset would be the machine's local time.
  if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
  // Any offset is folded in, so the comparison with now does not depend on how the time was
  // written.
  return t.toUTC();
}

// What a bounded walk over the payload's bytes finds, whatever Qt's parser
// makes of it: the parser keeps the last of two equal keys, and reports no id
// for a payload it cannot read (a number past a double's range, nesting past
// its limit) or is not given (one over the size limit). The walk keeps no
// recursion and looks at kMaxRequestBytes at most.
struct PayloadScan {
  std::optional<QJsonValue> id;       // the first top-level "id" that is a valid id
  std::optional<QString> duplicate;   // a key named twice in one object, at any depth
  bool hugeNumber = false;            // a number that is valid JSON but no finite double
};

// A string's text from its raw bytes between the quotes; nothing when its
// escapes are not JSON's.
std::optional<QString> DecodeString(QByteArrayView raw) {
  // Without a backslash, the bytes are the text, read as UTF-8.
  if (!raw.contains('\\')) return QString::fromUtf8(raw);
  QJsonParseError error{};
  // With escapes, Qt's own parser decodes them by reading the bytes as the only item of an array;
  // a bad escape fails that parse and gives nothing.
  const QJsonDocument doc = QJsonDocument::fromJson("[\"" + raw.toByteArray() + "\"]", &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return doc.array().at(0).toString();
}

// The same rule as ReadId, applied to a value the scanner decoded rather than to a parsed object.
bool IsValidId(const QJsonValue& id) {
  if (id.isString()) return !id.toString().isEmpty() && id.toString().size() <= kMaxRequestIdLength;
  return IsWholeNumber(id);
}

// Walks the bytes once, left to right, keeping a stack of open objects and arrays in frames_. It
// tracks whether the next string is a key, each object's keys so far, and whether the value after
// a top-level "id" key is awaited. It does not check JSON syntax: stray bytes are stepped over and
// left for Qt's parser to report.
class Scanner {
 public:
  explicit Scanner(const QByteArray& payload)
      : bytes_(payload.constData(), std::min<qsizetype>(payload.size(), kMaxRequestBytes)) {}

  PayloadScan run() {
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_];
      if (c == '{' || c == '[') {
        // value() runs before the frame opens, so an object or array after "id" ends the wait:
        // without this, {"id": [5]} would take 5 as the id.
        value();
        // A new frame waits for a key, which matters only for objects; strings in arrays are
        // always values.
        frames_.push_back({c == '{', true, {}});
        ++at_;
      } else if (c == '}' || c == ']') {
        // A closer with nothing open is stepped over.
        if (!frames_.empty()) frames_.pop_back();
        ++at_;
      } else if (c == ':') {
        if (!frames_.empty()) frames_.back().expectKey = false;
        ++at_;
      } else if (c == ',') {
        // After a comma, an object waits for a key again and an array for a value.
        if (!frames_.empty()) frames_.back().expectKey = frames_.back().object;
        ++at_;
      } else if (c == '"') {
        if (!string()) break;  // not closed within the bytes looked at
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else {
        literal();
      }
    }
    return found_;
  }

 private:
  struct Frame {
    bool object;
    bool expectKey;
    std::vector<QString> keys;
  };

  bool atTop() const { return frames_.size() == 1 && frames_.front().object; }

  // A value begins: an id waited for is taken only from a text or a number.
  void value(std::optional<QJsonValue> v = std::nullopt) {
    // Only the first valid id is kept; an object, a literal that is no number, or an invalid text
    // leaves found_.id as it is.
    if (idNext_ && v && !found_.id && IsValidId(*v)) found_.id = *v;
    // The wait ends at the first value after the key, valid or not, so a later value is not taken
    // for the id.
    idNext_ = false;
  }

  bool string() {
    const qsizetype begin = ++at_;
    while (at_ < bytes_.size() && bytes_[at_] != '"') at_ += bytes_[at_] == '\\' ? 2 : 1;
    if (at_ >= bytes_.size()) return false;
    const std::optional<QString> text = DecodeString(bytes_.sliced(begin, at_ - begin));
    ++at_;
    // A string outside any object, or where a value is due, is a value and may be the awaited id.
    if (frames_.empty() || !frames_.back().object || !frames_.back().expectKey) {
      value(text ? std::optional<QJsonValue>(*text) : std::nullopt);
      return true;
    }
    // A key whose escapes do not decode is neither recorded nor compared.
    if (!text) return true;
    std::vector<QString>& keys = frames_.back().keys;
    if (!found_.duplicate && std::find(keys.begin(), keys.end(), *text) != keys.end()) found_.duplicate = *text;
    keys.push_back(*text);
    // Every key sets this anew, so only the value right after a top-level "id" key can become the
    // id.
    idNext_ = atTop() && *text == QLatin1String("id");
    return true;
  }

  // A number, true, false or null.
  void literal() {
    const qsizetype begin = at_;
    while (at_ < bytes_.size() && std::strchr("0123456789+-.eEtruefalsn", bytes_[at_]) && bytes_[at_] != '\0') ++at_;
    if (at_ == begin) {
      ++at_;  // a byte JSON does not have here: the parser says so
      return;
    }
    const std::string token(bytes_.data() + begin, static_cast<size_t>(at_ - begin));
    char* end = nullptr;
    const double d = std::strtod(token.c_str(), &end);
    // A token is a number only when every byte is numeric and strtod reads all of it. "1e400" is
    // one, overflows to infinity and sets hugeNumber; "true" and "1-2" are not numbers.
    const bool number = token.find_first_not_of("0123456789+-.eE") == std::string::npos &&
                        end == token.c_str() + token.size();
    if (number && !std::isfinite(d)) found_.hugeNumber = true;
    // A literal that is no number still ends the wait, so {"id": true} gives no id.
    value(number ? std::optional<QJsonValue>(d) : std::nullopt);
  }

  QByteArrayView bytes_;
  qsizetype at_ = 0;
  std::vector<Frame> frames_;
  bool idNext_ = false;
  PayloadScan found_;
};

}  // namespace

// For a set key, the echoed value must be one the request could carry: ReadValues is reused with a
// null id and its message becomes the error. A missing value is allowed.
Result<void> CheckResponseValue(const ReaderCommand& k, const QJsonValue& value) {
  const std::string name = k.key;
  const auto wrong = [](std::string why) { return Error(Error::Kind::Malformed, std::move(why)); };
  if (k.verb == Verb::Set) {
    if (value.isUndefined()) return {};
    CommandValues values;
    if (auto refused = ReadValues(k, value, QJsonValue(), values)) return wrong(refused->message);
    return {};
  }
  // n only receives CheckNumber's output; the read value is checked, not kept.
  int n = 0;
  switch (k.reads) {
    case Reads::Number:
      if (auto refused = CheckNumber(value, k.range, name, {}, n)) return wrong(refused->message);
      return {};
    case Reads::TwoIds: {
      const QJsonArray ids = value.toArray();
      if (!value.isArray() || ids.size() != 2) return wrong(name + " takes two values");
      for (const QJsonValue& id : ids) {
        // Texts of one to four characters pass unchecked, as ExciterValue returns IDs that are not
        // plain digits; anything else must be a whole number in the key's range.
        if (id.isString() && !id.toString().isEmpty() && id.toString().size() <= 4) continue;
        if (auto refused = CheckNumber(id, k.range, name, {}, n)) return wrong(refused->message);
      }
      return {};
    }
    case Reads::Identity:
      // Only the type is checked, not the object's fields.
      if (!value.isObject()) return wrong(name + " takes an object");
      return {};
    case Reads::Nothing:
      return {};
  }
  return {};
}

ParsedRequest ParseControlRequest(const QByteArray& payload, const QDateTime& now) {
  // The scan runs before any check, so a payload that is too large or unparsable can still carry
  // its id in the refusal.
  const PayloadScan scan = Scanner(payload).run();
  // The id comes from the first kMaxRequestBytes bytes only: a 5000-byte payload that starts with
  // "id" still gets a response.
  if (payload.size() > kMaxRequestBytes)
    return Refuse("too-large",
                  "the request is " + std::to_string(payload.size()) + " bytes, over the limit of " +
                      std::to_string(kMaxRequestBytes),
                  scan.id);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
  if (error.error != QJsonParseError::NoError) {
    // hugeNumber only sharpens a parse failure: 1e400 is reported as out-of-range rather than
    // malformed.
    if (scan.hugeNumber) return Refuse("out-of-range", "the request holds a number too large for any value", scan.id);
    return Refuse("malformed",
                  "the request is not JSON (" + error.errorString().toStdString() + " at byte " +
                      std::to_string(error.offset) + ")",
                  scan.id);
  }
  // Refused without an id, so no response is due.
  if (!doc.isObject()) return Refuse("malformed", "the request is not a JSON object");
  // Checked only after a successful parse, because Qt keeps the last of equal keys and the parsed
  // object cannot show the repeat.
  if (scan.duplicate)
    return Refuse("malformed", "the request names the key " + Quoted(*scan.duplicate) + " twice in one object",
                  scan.id);
  const QJsonObject o = doc.object();

  // From here on, the id comes from the parsed object, not from the scan.
  const std::optional<QJsonValue> id = ReadId(o);
  if (!id) {
    // A missing id and a bad one differ only in the message; neither refusal carries an id, so
    // neither gets a response.
    if (!o.contains("id")) return Refuse("bad-id", "the request has no id");
    return Refuse("bad-id", "the request's id is neither a text of 1 to " + std::to_string(kMaxRequestIdLength) +
                                " characters nor a whole number");
  }
  // Any key beyond the four known ones is refused before set and get are looked at.
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.key() != "id" && it.key() != "set" && it.key() != "get" && it.key() != "expires")
      return Refuse("unknown-key", "the request has the unknown key " + Quoted(it.key()) +
                                       "; it takes id, set or get, and expires",
                    id);
  // True both when both keys are present and when neither is.
  if (o.contains("set") == o.contains("get"))
    return Refuse("malformed", o.contains("set") ? "the request has both set and get; it takes one of them"
                                                 : "the request has neither set nor get",
                  id);

  // key stays null until a row is found; every request returned below has it set.
  ControlRequest r{*id, nullptr, {}, std::nullopt};
  if (o.contains("expires")) {
    r.expires = ReadExpiry(o.value("expires"));
    if (!r.expires)
      return Refuse("malformed", "expires takes an ISO 8601 time in UTC, such as 2025-01-31T12:00:00Z", id);
    // A time equal to now counts as expired. Expiry is checked before the key, so an expired
    // request with an unknown key is answered expired.
    if (*r.expires <= now)
      return Refuse("expired", "the request expired at " + r.expires->toString(Qt::ISODate).toStdString(), id);
  }

  if (o.contains("get")) {
    const QJsonValue get = o.value("get");
    if (!get.isString()) return Refuse("wrong-type", "get takes the name of one value, such as \"rssi_level\"", id);
    // The text of get must name a row of the Get verb.
    r.key = FindRequestKey(Verb::Get, get.toString().toStdString());
    if (!r.key)
      return Refuse("unknown-key", "get does not know " + Quoted(get.toString()) + "; it takes " + KeysOf(Verb::Get),
                    id);
    // A get carries no values.
    return r;
  }

  const QJsonValue set = o.value("set");
  if (!set.isObject()) return Refuse("malformed", "set takes an object with one setting, such as {\"gain\": 3}", id);
  const QJsonObject settings = set.toObject();
  if (settings.isEmpty()) return Refuse("malformed", "set names no setting", id);
  // Several settings are refused by count, before any key is looked up.
  if (settings.size() > 1)
    return Refuse("too-many-keys",
                  "set names " + std::to_string(settings.size()) + " settings; a request takes one", id);
  r.key = FindRequestKey(Verb::Set, settings.begin().key().toStdString());
  if (!r.key)
    return Refuse("unknown-key",
                  "set does not know " + Quoted(settings.begin().key()) + "; it takes " + KeysOf(Verb::Set), id);
  // ReadValues fills r.values, and its refusal already carries the id.
  if (auto refused = ReadValues(*r.key, settings.begin().value(), *id, r.values)) return *refused;
  return r;
}

}  // namespace kestrin::app
