// ports: every port number of the port map, with its device, what the system
// knows of it and whether it opens now.
#include <QJsonArray>

#include "cli/output.h"
#include "cli/text.h"
#include "core/ini_settings_store.h"
#include "link/port_details.h"

namespace kestrin::cli {

int RunPorts(const Request& r) {
  const Output out(r);
  IniSettingsStore file(r.config);
  link::SystemPortMap map([&file] { return file.LoadPorts(); });
  // Settings that cannot be read map no port: that is no empty list.
  if (const auto mapped = map.all(); !mapped)
    return out.failure(kPortClosed, PrintableText(mapped.error().message), {{"command", "ports"}});
  const std::vector<link::PortDetails> list = link::ListPorts(map);
  QJsonArray array;
  std::string text;
  for (const link::PortDetails& p : list) {
    QJsonObject o{{"port", p.number},
                  {"device", QString::fromStdString(PrintableText(p.device))},
                  {"state", link::StateWord(p.state)}};
    auto add = [&o](const char* key, const std::string& value) {
      if (!value.empty()) o[key] = QString::fromStdString(PrintableText(value));
    };
    add("description", p.description);
    add("manufacturer", p.manufacturer);
    add("usb", p.usbId);
    add("serial", p.serialNumber);
    add("by_id", p.byId);
    add("reason", p.reason);
    array.append(o);
    std::string line = "COM" + std::to_string(p.number) + "\t" + PrintableText(p.device) + "\t" + link::StateWord(p.state);
    for (const std::string* s : {&p.description, &p.manufacturer, &p.usbId, &p.serialNumber, &p.byId})
      if (!s->empty()) line += "\t" + PrintableText(*s);
    if (p.state == link::PortDetails::Denied)
      line += std::string("\t(") + link::kDialoutHint + ")";
    text += line + "\n";
  }
  return out.result({{"ok", true}, {"command", "ports"}, {"ports", array}}, text);
}

}  // namespace kestrin::cli
