/*
 * Runs a parsed ControlRequest through its ReaderCommand and builds the JSON response, plus the
 * setting to keep when one was written or read. RunControl checks the policy, runs the operation,
 * and on success adds a value under the request's key: the values the request sent for a set, what
 * the reader returned for a read. RunControlRequest and RefusalResponse give a response alone.
 */
#include "app/control_runner.h"

#include <QJsonArray>
#include <QStringList>

#include "app/printable_text.h"

namespace kestrin::app {

namespace {

QJsonObject Response(const QJsonValue& id, const std::string& status, const std::string& message) {
  return {{"id", id}, {"status", QString::fromStdString(status)}, {"message", QString::fromStdString(message)}};
}

// An exciter ID as read: its number when it is digits only.
QJsonValue ExciterValue(const std::string& text) {
  // A text of one to four digits becomes a number, so "0012" gives 12; anything else stays as
  // printable text.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return QString::fromStdString(Printable(text));
  return std::stoi(text);
}

// What the request wrote or read, under its key.
QJsonValue ValueOf(const ControlRequest& r, const reader::Outcome& o) {
  const ReaderCommand& c = *r.key;
  switch (c.takes) {
    // A set key echoes the request's own values, not a value read back from the reader.
    case Takes::Number: return r.values.at(0);
    case Takes::Speed: return QString(BaudSpecs[static_cast<size_t>(r.values.at(0))]);
    case Takes::TwoIds: return QJsonArray{r.values.at(0), r.values.at(1)};
    case Takes::Yes:
    case Takes::Nothing: break;
  }
  switch (c.reads) {
    // A missing value reads as 0.
    case Reads::Number: return o.value.value_or(0);
    case Reads::TwoIds: return QJsonArray{ExciterValue(o.exciter1), ExciterValue(o.exciter2)};
    case Reads::Identity:
      return QJsonObject{{"id", QString::fromStdString(Printable(o.id))},
                         {"serial", QString::fromStdString(Printable(o.serial))},
                         {"version", QString::fromStdString(Printable(o.version))}};
    case Reads::Nothing: break;
  }
  // Undefined means there is nothing to add: reset, and keys that read nothing.
  return QJsonValue(QJsonValue::Undefined);
}

// A setting's value as the state topic keeps it: a number as its digits, a
// text as it is, a list as its items with a space between.
QByteArray StateText(const QJsonValue& v) {
  // Numbers are written through toInteger: 120 becomes "120", and the exciter IDs [12, 34] become
  // "12 34".
  auto one = [](const QJsonValue& part) { return part.isString() ? part.toString() : QString::number(part.toInteger()); };
  if (!v.isArray()) return one(v).toUtf8();
  QStringList parts;
  for (const QJsonValue& part : v.toArray()) parts << one(part);
  return parts.join(' ').toUtf8();
}

}  // namespace

ControlRun RunControl(reader::OpContext& c, const ControlRequest& r, const ControlPolicy& policy) {
  // Checked before the operation runs, so a refused speed change never reaches the reader.
  if (r.key->takes == Takes::Speed && policy.speedRefused)
    return {Response(r.id, "not-offered", "the serial setting cannot be changed here: " + *policy.speedRefused), {}};
  const ReaderCommand& op = r.operation();
  const reader::Outcome o = op.run(c, r.values);
  // A failure carries the outcome's status word and no kept state.
  if (!o.ok()) return {Response(r.id, reader::StatusWord(o.status), policy.words.reason(o, op.taskText(r.values))), {}};
  ControlRun run{Response(r.id, "done", op.doneText(r.values, o)), {}};
  const QJsonValue value = ValueOf(r, o);
  // Done with no value, as for a reset: the response has no value key and nothing is kept.
  if (value.isUndefined()) return run;
  const QString key = QString::fromLatin1(r.key->key);
  run.response[key] = value;
  // The reader's information goes into the response but is not kept as a setting.
  if (r.key->reads != Reads::Identity) run.state = KeptState{key, StateText(value)};
  return run;
}

QJsonObject RunControlRequest(reader::OpContext& c, const ControlRequest& r, const ControlPolicy& policy) {
  return RunControl(c, r, policy).response;
}

QJsonObject RefusalResponse(const ControlRefusal& r) {
  // A refusal without an id would be answered with a JSON null id.
  return Response(r.id.value_or(QJsonValue()), r.status, r.message);
}

}  // namespace kestrin::app
