// The one-shot commands: set, get, reset and factory. Each calls its
// operation with the command's values and reports the outcome.
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "app/reader_settings.h"
#include "cli/session.h"
#include "cli/text.h"
#include "radio/operations.h"

namespace kestrin::cli {

namespace {

using Values = std::vector<int>;

enum class Shows { Nothing, Value, Speed, Exciter, Rssi, ExciterRead };

std::string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

struct OneShot {
  const char* command;
  std::function<reader::Outcome(reader::OpContext&, const Values&)> run;
  // What the command does, as said in a sentence: "set the gain level to 3".
  std::function<std::string(const Values&)> task;
  // What it did, as its result: "gain level set to 3".
  std::function<std::string(const Values&)> done;
  Shows shows;
};

// A setting of one value, as the table of the reader's settings has it.
OneShot Setting(const app::ReaderSetting& s) {
  return {nullptr, [&s](reader::OpContext& c, const Values& v) { return s.write(c, v.at(0)); },
          [&s](const Values& v) { return std::string("set the ") + s.label + " to " + s.text(v.at(0)); },
          [&s](const Values& v) { return std::string(s.label) + " set to " + s.text(v.at(0)); }, Shows::Value};
}

std::string SpeedOf(const Values& v) { return BaudSpecs[static_cast<size_t>(v.at(0))]; }
std::string ExcitersOf(const Values& v) { return Digits(v.at(0), 4) + " " + Digits(v.at(1), 4); }
std::function<std::string(const Values&)> Say(const char* text) {
  return [text](const Values&) { return std::string(text); };
}

// The command of that name: a setting of the reader's table, or one of the
// others.
std::optional<OneShot> FindOneShot(const std::string& command) {
  if (command.rfind("set ", 0) == 0)
    if (const app::ReaderSetting* s = app::FindReaderSetting(command.substr(4))) return Setting(*s);
  static const std::vector<OneShot> kOthers = {
      {"set speed", [](reader::OpContext& c, const Values& v) { return reader::SetSpeed(c, v.at(0)); },
       [](const Values& v) { return "change the serial setting to " + SpeedOf(v); },
       [](const Values& v) { return "serial setting changed to " + SpeedOf(v); }, Shows::Speed},
      {"set exciter", [](reader::OpContext& c, const Values& v) { return radio::SetExciterIds(c, v.at(0), v.at(1)); },
       [](const Values& v) { return "set the exciter IDs to " + ExcitersOf(v); },
       [](const Values& v) { return "exciter IDs set to " + ExcitersOf(v); }, Shows::Exciter},
      {"get rssi", [](reader::OpContext& c, const Values&) { return radio::GetRssiLevel(c); },
       Say("read the RSSI level"), {}, Shows::Rssi},
      {"get exciter", [](reader::OpContext& c, const Values&) { return radio::GetExciterIds(c); },
       Say("read the exciter IDs"), {}, Shows::ExciterRead},
      {"reset", [](reader::OpContext& c, const Values&) { return reader::Reset(c); },
       Say("reset the reader"), Say("reader reset"), Shows::Nothing},
      {"factory", [](reader::OpContext& c, const Values&) { return reader::FactoryDefault(c); },
       Say("restore the factory defaults"), Say("factory defaults restored"),
       Shows::Nothing},
  };
  for (const OneShot& o : kOthers)
    if (command == o.command) return o;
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
  const reader::Outcome o = op->run(ops, r.values);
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
  if (!o.ok()) return out.failed(o, op->task(r.values), json);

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
    text = op->done(r.values);
    json["message"] = QString::fromStdString(text);
    if (op->shows == Shows::Speed)
      out.note("the reader now talks at " + SpeedOf(r.values) + "; the settings still hold " + o.speed +
               " (use --speed, or run 'kestrin scan')");
  }
  return out.result(json, text + "\n");
}

}  // namespace kestrin::cli
