// The one-shot commands: set, get, reset and factory. Each calls its
// operation with the command's values and reports the outcome, in the shape
// its row of app/reader_commands.h gives.
#include "app/reader_commands.h"
#include "cli/session.h"
#include "cli/text.h"

namespace kestrin::cli {

namespace {

using app::Reads;
using app::Takes;

// An exciter ID written: its number when it is digits only.
QJsonValue WrittenId(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return QString::fromStdString(Printable(text));
  return std::stoi(text);
}

// What the command wrote, as the reader took it; also when it failed.
void AddWritten(const app::ReaderCommand& c, const reader::Outcome& o, QJsonObject& json) {
  if (c.takes == Takes::Number && o.value) json["value"] = *o.value;
  if (c.takes == Takes::Speed && o.value) json["value"] = BaudSpecs[static_cast<size_t>(*o.value)];
  if (c.takes == Takes::TwoIds) {
    json["exciter1"] = WrittenId(o.exciter1);
    json["exciter2"] = WrittenId(o.exciter2);
  }
}

}  // namespace

int RunOneShot(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();
  const app::ReaderCommand* op = app::FindCommand(r.command);
  if (!op) {
    out.error("unknown command '" + Printable(Shortened(r.command)) + "'");
    return kUsage;
  }
  reader::OpContext ops = s.ops();
  const reader::Outcome o = op->run(ops, r.values);
  QJsonObject json = out.base(o);
  AddWritten(*op, o, json);
  if (!o.ok()) return out.failed(o, op->taskText(r.values), json);

  std::string text;
  if (op->reads == Reads::Number) {
    // Under the command's own word: get rssi gives "rssi".
    json[QString::fromUtf8(op->word().data(), static_cast<qsizetype>(op->word().size()))] = *o.value;
    text = std::to_string(*o.value);
  } else if (op->reads == Reads::TwoIds) {
    const std::string id1 = Printable(o.exciter1), id2 = Printable(o.exciter2);
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2;
  } else {
    text = op->doneText(r.values, o);
    json["message"] = QString::fromStdString(text);
    if (op->takes == Takes::Speed)
      out.note("the reader now talks at " + op->givenText(r.values) + "; the settings still hold " + o.speed +
               " (use --speed, or run 'kestrin scan')");
  }
  return out.result(json, text + "\n");
}

}  // namespace kestrin::cli
