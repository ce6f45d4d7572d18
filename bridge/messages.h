// What the bridge writes to the broker, apart from discovery and the reads
// themselves (record.h): the reader's topics, the retained status and the retained list of the
// tags present. Pure functions: times come in as milliseconds since the epoch.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

#include "bridge/queue_store.h"

namespace kestrin::mqtt {

// PREFIX/READER/tags, /status, /events and /present, READER the serial
// number's one topic level (ReaderLevel); with --mqtt-control the requests'
// /set and /get, their /response and the settings' retained /state/KEY.
struct ReaderTopics {
  ReaderTopics(const QString& prefix, const QString& reader);
  QString tags, status, events, present, set, get, response, state;
  QByteArray tagsBytes, statusBytes, eventsBytes, presentBytes;  // the same, UTF-8
  QByteArray setBytes, getBytes, responseBytes, stateBytes;
};

// The status the bridge's last will gives, and the last status of a run that
// dropped nothing.
inline constexpr char kOfflineStatus[] = "{\"state\":\"offline\"}";

// Where and what the reader is, for the status message.
struct ReaderStatus {
  std::optional<int> port;  // COMn, as in the records; none for a device given by its path
  QString device;   // "/dev/ttyUSB0"
  QString speed;    // "19200,n,8,1"
  QString version;  // the reader's firmware version
};
// {"state":..,"port":..,"device":..,"speed":..,"version":..,"since":..}.
QJsonObject StatusObject(const QString& state, const ReaderStatus& reader, const QString& since);

// Reads waiting while new reads cannot be stored: on disk (of those a former
// run or the store's good time left) and in memory only.
struct Waiting {
  qint64 disk = 0;
  qint64 memory = 0;
  bool hasDisk = true;  // false: no store was ever open, nothing waits on disk
  bool operator==(const Waiting&) const = default;
};
// The retained status as published: status with "dropped" added when reads
// were dropped, and "storage":"memory" with "waiting" while reads wait in
// memory (waiting given). An offline status carries "state" and "dropped" only.
QByteArray StatusPayload(const QJsonObject& status, quint64 dropped, const std::optional<Waiting>& waiting);

// {"reader":..,"time":..,"count":N,"tags":[{"tag","id","arrived","first"}]},
// the tags in the order they arrived.
QByteArray PresentPayload(const QString& reader, std::vector<PresentTag> tags, qint64 nowMs);

// n random letters and digits: a queue's identity, or a client ID (what a
// strict MQTT 3.1.1 broker must accept as one: at most 23 of them).
QByteArray RandomAlnum(int n);

// The number printed on a tag (its eight hexadecimal characters' value), as
// the records' "id" gives it.
qint64 TagNumber(const QByteArray& tag);

}  // namespace kestrin::mqtt
