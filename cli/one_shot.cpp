// The one-shot commands: set, get, reset and factory. Each calls its
// operation with the command's values and reports the outcome.
#include <optional>
#include <tuple>
#include <vector>

#include "app/one_shots.h"
#include "cli/session.h"
#include "cli/text.h"

namespace kestrin::cli {

namespace {

using Values = app::OneShotValues;

enum class Shows { Nothing, Value, Speed, Exciter, Rssi, ExciterRead };

struct OneShot {
  app::OneShot op;
  Shows shows;
};

std::string SpeedOf(const Values& v) { return BaudSpecs[static_cast<size_t>(v.at(0))]; }

// The command of that name: a setting of the reader's table, or one of the
// others.
std::optional<OneShot> FindOneShot(const std::string& command) {
  if (command.rfind("set ", 0) == 0)
    if (const app::ReaderSetting* s = app::FindReaderSetting(command.substr(4)))
      return OneShot{app::OneShotOf(*s), Shows::Value};
  using app::Operation;
  static const std::vector<std::tuple<const char*, Operation, Shows>> kOthers = {
      {"set speed", Operation::SetSpeed, Shows::Speed},
      {"set exciter", Operation::SetExciterIds, Shows::Exciter},
      {"get rssi", Operation::GetRssiLevel, Shows::Rssi},
      {"get exciter", Operation::GetExciterIds, Shows::ExciterRead},
      {"reset", Operation::Reset, Shows::Nothing},
      {"factory", Operation::FactoryDefault, Shows::Nothing},
  };
  for (const auto& [name, op, shows] : kOthers)
    if (command == name) return OneShot{app::OneShotOf(op), shows};
  return std::nullopt;
}

// An exciter ID written: its number when it is digits only.
QJsonValue WrittenId(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return QString::fromStdString(Printable(text));
  return std::stoi(text);
}

}  // namespace

int RunOneShot(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();
  const std::optional<OneShot> op = FindOneShot(r.command);
  if (!op) {
    out.error("unknown command '" + Printable(Shortened(r.command)) + "'");
    return kUsage;
  }
  reader::OpContext ops = s.ops();
  const reader::Outcome o = op->op.run(ops, r.values);
  QJsonObject json = out.base(o);
  switch (op->shows) {
    case Shows::Value:
      if (o.value) json["value"] = *o.value;
      break;
    case Shows::Speed:
      if (o.value) json["value"] = BaudSpecs[static_cast<size_t>(*o.value)];
      break;
    case Shows::Exciter:
      json["exciter1"] = WrittenId(o.exciter1);
      json["exciter2"] = WrittenId(o.exciter2);
      break;
    default:
      break;
  }
  if (!o.ok()) return out.failed(o, op->op.task(r.values), json);

  std::string text;
  if (op->shows == Shows::Rssi) {
    json["rssi"] = *o.value;
    text = std::to_string(*o.value);
  } else if (op->shows == Shows::ExciterRead) {
    const std::string id1 = Printable(o.exciter1), id2 = Printable(o.exciter2);
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2;
  } else {
    text = op->op.done(r.values, o);
    json["message"] = QString::fromStdString(text);
    if (op->shows == Shows::Speed)
      out.note("the reader now talks at " + SpeedOf(r.values) + "; the settings still hold " + o.speed +
               " (use --speed, or run 'kestrin scan')");
  }
  return out.result(json, text + "\n");
}

}  // namespace kestrin::cli
