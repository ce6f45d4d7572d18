/*
 * Writes JSON text into a QByteArray in the compact form Qt's JSON writer gives, so a record's
 * message is built in one pass. AppendJson dispatches on the value's type and recurses through
 * arrays and objects. AppendJsonString escapes quotes, backslashes and control characters and
 * carries every other character as UTF-8. OutgoingRecord::text writes the record's fields with the
 * same object writer, then appends "reader", "queue" and "seq" inside the same braces.
 */
#include "bridge/record.h"

#include <QCborValue>
#include <QJsonArray>

#include <cmath>

namespace kestrin::mqtt {

namespace {

// Expects v in 0..15 and gives lower-case digits, e.g. 11 gives 'b'.
char HexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }

void AppendEscaped(QByteArray* out, char16_t u) {
  *out += '\\';
  switch (u) {
    case '"': *out += '"'; return;
    case '\\': *out += '\\'; return;
    case '\b': *out += 'b'; return;
    case '\f': *out += 'f'; return;
    case '\n': *out += 'n'; return;
    case '\r': *out += 'r'; return;
    case '\t': *out += 't'; return;
    default: break;
  }
  *out += 'u';
  // High nibble first, so U+001F gives 001f.
  for (int shift = 12; shift >= 0; shift -= 4) *out += HexDigit((u >> shift) & 0xf);
}

void AppendNumber(QByteArray* out, const QJsonValue& value) {
  // JSON keeps an integer apart from a double; the writer writes each its way.
  const QCborValue v = QCborValue::fromJsonValue(value);
  if (v.isInteger()) {
    *out += QByteArray::number(v.toInteger());
    return;
  }
  const double d = v.toDouble();
  *out += std::isfinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest) : QByteArray("null");
}

// first is shared with the caller, so text() can tell whether any field was written before it adds
// its own comma.
void AppendObjectFields(QByteArray* out, const QJsonObject& object, bool* first) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!*first) *out += ',';
    *first = false;
    AppendJsonString(out, it.key());
    *out += ':';
    AppendJson(out, it.value());
  }
}

}  // namespace

void AppendJsonString(QByteArray* out, QStringView text) {
  *out += '"';
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p != end) {
    const char16_t u = *p;
    if (u < 0x80) {
      if (u < 0x20 || u == '"' || u == '\\') {
        AppendEscaped(out, u);
      } else {
        *out += static_cast<char>(u);
      }
      ++p;
      continue;
    }
    // A run of other characters in UTF-8; a lone surrogate, which UTF-8
    // cannot carry, escaped.
    const char16_t* run = p;
    while (p != end && *p >= 0x80) {
      if (QChar::isHighSurrogate(*p) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
        p += 2;
      } else if (QChar::isSurrogate(*p)) {
        break;
      } else {
        ++p;
      }
    }
    *out += QStringView(run, p).toUtf8();
    if (p != end && QChar::isSurrogate(*p)) AppendEscaped(out, *p++);
  }
  *out += '"';
}

void AppendJson(QByteArray* out, const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      *out += value.toBool() ? "true" : "false";
      return;
    case QJsonValue::Double:
      AppendNumber(out, value);
      return;
    case QJsonValue::String:
      AppendJsonString(out, value.toString());
      return;
    case QJsonValue::Array: {
      *out += '[';
      const QJsonArray array = value.toArray();
      for (qsizetype i = 0; i < array.size(); ++i) {
        if (i) *out += ',';
        AppendJson(out, array.at(i));
      }
      *out += ']';
      return;
    }
    case QJsonValue::Object: {
      *out += '{';
      bool first = true;
      AppendObjectFields(out, value.toObject(), &first);
      *out += '}';
      return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  *out += "null";
}

QByteArray OutgoingRecord::text() const {
  QByteArray out;
  out.reserve(160);
  out += '{';
  bool first = true;
  AppendObjectFields(&out, fields, &first);
  // first stays true only when fields is empty, which gives {"reader":...} with no leading comma.
  if (!first) out += ',';
  out += "\"reader\":";
  AppendJsonString(&out, reader);
  out += ",\"queue\":\"";
  out += queue;  // letters and digits
  out += "\",\"seq\":";
  out += QByteArray::number(seq);
  out += '}';
  return out;
}

}  // namespace kestrin::mqtt
