// A read or a visit as it goes to the broker: the record's own fields (as
// the command line writes them: "time", "port", "tag", ...), then the
// reader's serial number, the queue's identity and the number the queue gave
// it. Built once as a value and written once, in one pass:
//
//   {"count":1,"id":1234567,"port":3,"tag":"0012D687","time":"...",
//    "reader":"KT000007","queue":"Qx9...","seq":42}
//
// The record's fields come first, in the order JSON objects keep their keys
// (by name), then "reader", "queue" and "seq"; the text is the one Qt's JSON
// writer gives for the same values (tests/mqtt checks it against it).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kestrin::mqtt {

struct OutgoingRecord {
  QJsonObject fields;  // the record's own fields
  QString reader;      // the reader's serial number as it sent it
  QByteArray queue;    // the queue's identity
  quint64 seq = 0;     // its number in that queue

  // The message's text: a JSON object, compact.
  QByteArray text() const;
};

// JSON text, compact, as Qt's JSON writer gives it: a value, or a string
// (escaped) appended to out.
void AppendJson(QByteArray* out, const QJsonValue& value);
void AppendJsonString(QByteArray* out, QStringView text);

}  // namespace kestrin::mqtt
