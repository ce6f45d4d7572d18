/*
 * Builds what the bridge publishes apart from the reads: the reader's topic strings with UTF-8
 * copies, the status object and its published payload, the retained list of present tags, random
 * alphanumeric identifiers and a tag's number. StatusObject gives the full status that
 * StatusPayload later reduces or extends with drop counts and waiting reads. PresentPayload sorts
 * the tags by arrival before serialising them. Every function works only on its arguments, except
 * RandomAlnum, which draws from the system random generator.
 */
#include "bridge/messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

#include "bridge/broker_url.h"
#include "link/frame.h"
#include "text/text.h"

namespace kestrin::mqtt {

// Every topic is prefix, slash, the reader's level and a fixed suffix; the byte members are
// declared after the strings, so they are initialised after them and toUtf8 reads strings that are
// already built.
ReaderTopics::ReaderTopics(const QString& prefix, const QString& reader)
    : tags(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/tags")),
      status(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/status")),
      events(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/events")),
      present(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/present")),
      set(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/set")),
      get(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/get")),
      response(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/response")),
      state(prefix + '/' + ReaderLevel(reader) + QStringLiteral("/state")),
      tagsBytes(tags.toUtf8()),
      statusBytes(status.toUtf8()),
      eventsBytes(events.toUtf8()),
      presentBytes(present.toUtf8()),
      setBytes(set.toUtf8()),
      getBytes(get.toUtf8()),
      responseBytes(response.toUtf8()),
      stateBytes(state.toUtf8()) {}

QJsonObject StatusObject(const QString& state, const ReaderStatus& reader, const QString& since) {
  // A reader without a port still carries the key, as a JSON null.
  return {{"state", state},
          {"port", reader.port ? QJsonValue(*reader.port) : QJsonValue(QJsonValue::Null)},
          {"device", reader.device},
          {"speed", reader.speed},
          {"version", reader.version},
          {"since", since}};
}

QByteArray StatusPayload(const QJsonObject& status, quint64 dropped, const std::optional<Waiting>& waiting) {
  const bool offline = status.value(QStringLiteral("state")).toString() == QLatin1String("offline");
  // An offline status with nothing dropped is exactly the last will's bytes.
  if (offline && !dropped) return kOfflineStatus;
  // Offline with drops keeps only the state: dropped 3 gives {"state":"offline","dropped":3},
  // without port, device or since.
  QJsonObject s = offline ? QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}} : status;
  if (dropped) s.insert(QStringLiteral("dropped"), static_cast<qint64>(dropped));
  // Waiting reads are reported only while online.
  if (!offline && waiting) {
    s.insert(QStringLiteral("storage"), QStringLiteral("memory"));
    QJsonObject where{{QStringLiteral("memory"), waiting->memory}};
    if (waiting->hasDisk) where.insert(QStringLiteral("disk"), waiting->disk);
    s.insert(QStringLiteral("waiting"), where);
  }
  return QJsonDocument(s).toJson(QJsonDocument::Compact);
}

QByteArray RandomAlnum(int n) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  QByteArray out;
  // bounded(62) yields 0 to 61, the 62 characters before the string's terminator, which is never
  // picked.
  for (int i = 0; i < n; ++i) out += kChars[QRandomGenerator::system()->bounded(62)];
  return out;
}

// The cast keeps the low 32 bits, so the id is never negative.
qint64 TagNumber(const QByteArray& tag) { return static_cast<uint32_t>(link::HexToInt(tag.toStdString())); }

QByteArray PresentPayload(const QString& reader, std::vector<PresentTag> tags, qint64 nowMs) {
  // Ties on arrival time fall back to the tag bytes, so the order does not depend on the input's
  // order.
  std::sort(tags.begin(), tags.end(), [](const PresentTag& a, const PresentTag& b) {
    return a.arrived != b.arrived ? a.arrived < b.arrived : a.tag < b.tag;
  });
  QJsonArray list;
  for (const PresentTag& t : tags) {
    list.append(QJsonObject{{"tag", QString::fromStdString(Printable(t.tag.toStdString()))},
                            {"id", TagNumber(t.tag)},
                            {"arrived", QString::fromStdString(IsoUtc(t.arrived))},
                            {"first", QString::fromStdString(IsoUtc(t.first))}});
  }
  const QJsonObject present{{"reader", reader},
                            {"time", QString::fromStdString(IsoUtc(nowMs))},
                            {"count", static_cast<qint64>(tags.size())},
                            {"tags", list}};
  return QJsonDocument(present).toJson(QJsonDocument::Compact);
}

}  // namespace kestrin::mqtt
