// The one-shot commands: set, get, reset and factory. Each moves the window's
// bars to its values, clicks the window's button, and reports the outcome.
#include <vector>

#include "cli/session.h"
#include "cli/text.h"
#include "i18n/catalogue.h"

namespace kestrin::cli {

namespace {

enum class Shows { Nothing, Value, Speed, Exciter, Rssi, ExciterRead };

struct OneShot {
  const char* command;
  Ctl button;
  std::vector<Ctl> bars;  // set from the command's values, in order
  Shows shows;
};
const OneShot kOneShots[] = {
    {"set id", Ctl::btnID, {Ctl::sbID}, Shows::Value},
    {"set speed", Ctl::btnBaudRate, {}, Shows::Speed},
    {"set gain", Ctl::btnGain, {Ctl::sbGainLevel}, Shows::Value},
    {"set address", Ctl::btnAddr, {Ctl::sbAddr}, Shows::Value},
    {"set frequency", Ctl::btnFreq, {Ctl::sbFreq}, Shows::Value},
    {"set channel", Ctl::btnChannel, {Ctl::sbChannel}, Shows::Value},
    {"set rssi", Ctl::btnSetRSSI, {Ctl::sbRSSI}, Shows::Value},
    {"set exciter", Ctl::btnSetExciterID, {Ctl::sbExciterID1, Ctl::sbExciterID2}, Shows::Exciter},
    {"get rssi", Ctl::btnGetRSSI, {}, Shows::Rssi},
    {"get exciter", Ctl::btnGetExciterID, {}, Shows::ExciterRead},
    {"reset", Ctl::btnReset, {}, Shows::Nothing},
    {"factory", Ctl::btnFactory, {}, Shows::Nothing},
};

// An exciter ID written: its number when the panel held digits only.
QJsonValue WrittenId(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return QString::fromStdString(Printable(text));
  return std::stoi(text);
}

}  // namespace

int RunOneShot(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();
  const OneShot* op = nullptr;
  for (const OneShot& o : kOneShots)
    if (r.command == o.command) op = &o;
  if (!op) {
    out.error("unknown command '" + Printable(Shortened(r.command)) + "'");
    return kUsage;
  }
  for (size_t i = 0; i < op->bars.size(); ++i) s.moveBar(op->bars[i], r.values.at(i));
  if (op->button == Ctl::btnBaudRate) s.view().select(Ctl::cmbBaudRate, r.values.at(0));

  const reader::Outcome o = s.frontend().run(op->button);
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
  if (!o.ok()) return out.failed(o, json);

  std::string text = Printable(Msg(o.row, 0)) + "\n";
  if (op->shows == Shows::Rssi) {
    json["rssi"] = *o.value;
    text = std::to_string(*o.value) + "\n";
  } else if (op->shows == Shows::ExciterRead) {
    const std::string id1 = Printable(o.exciter1), id2 = Printable(o.exciter2);
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2 + "\n";
  } else if (op->shows == Shows::Speed) {
    out.note(std::string("the reader now talks at ") + BaudSpecs[static_cast<size_t>(*o.value)] +
             "; the settings still hold " + o.speed + " (use --speed, or run 'kestrin scan')");
  }
  return out.result(json, text);
}

}  // namespace kestrin::cli
