// scan and info: where the reader is and what it says of itself.
#include "app/reader_commands.h"
#include "cli/session.h"
#include "cli/text.h"
#include "link/port_map.h"
#include "reader/operations.h"

namespace kestrin::cli {

namespace {

void AddIdentity(QJsonObject& json, const reader::Outcome& o) {
  json["id"] = QString::fromStdString(Printable(o.id));
  json["serial"] = QString::fromStdString(Printable(o.serial));
  json["version"] = QString::fromStdString(Printable(o.version));
}

std::string IdentityText(const reader::Outcome& o) {
  return "id " + Printable(o.id) + "\nserial " + Printable(o.serial) + "\nversion " + Printable(o.version) + "\n";
}

// Why a scan had nowhere to look: the settings file that cannot be read, or
// a port map that gives no device. Empty when the map gives a port.
Error NoPortToSearch(link::PortMap& map) {
  std::string why;
  for (int n = link::kFirstPort; n <= link::kLastPort; ++n) {
    const Result<std::string> device = map.device(n);
    if (device) return {};
    why = device.error().message;
  }
  return {Error::Kind::NotFound,
          "no port to search: " + (why.empty() ? std::string("the port map gives none (see 'kestrin ports')")
                                               : PrintableText(why))};
}

}  // namespace

int RunInfo(Session& s) {
  reader::OpContext ops = s.ops();
  const app::ReaderCommand& info = *app::FindCommand("info");
  const reader::Outcome o = info.run(ops, {});
  const Output& out = s.output();
  QJsonObject json = out.base(o);
  if (!o.ok()) return out.failed(o, info.taskText({}), json);
  AddIdentity(json, o);
  return out.result(json, IdentityText(o));
}

int RunScan(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();
  // --speed: that one setting only.
  reader::OpContext ops = s.ops();
  const reader::Outcome o = reader::Scan(ops, {true, reader::Always(r.speed.has_value())});
  QJsonObject json = out.base(o);
  if (!o.ok()) {
    if (o.status == reader::Status::PortNotOpened || o.status == reader::Status::NoAnswer)
      return out.failed(o, "find a reader", json);
    // The port in use when it maps to no device (the sweep's ports without
    // one are not named: the map need not give all sixteen).
    const bool inUseUnmapped = o.openError.kind == link::OpenError::NotMapped;
    if (const Error nowhere = NoPortToSearch(s.line().portMap())) {
      // Nothing could be opened: no search took place, as info would tell.
      if (!inUseUnmapped) json.remove("port");
      return out.failure(kPortClosed, inUseUnmapped ? out.openFailure(o.port, o.openError) : nowhere.message, json);
    }
    json.remove("port");
    json["ok"] = false;
    // No reader anywhere: that, then each port that did not open, once.
    std::string reason = out.reason(o, "find a reader");
    out.error(reason);
    if (inUseUnmapped) {
      const std::string why = out.openFailure(o.port, o.openError);
      out.error(why);
      reason += "; " + why;
    }
    for (const auto& [port, error] : o.skipped) {
      const std::string why = out.openFailure(port, error);
      out.error(why);
      reason += "; " + why;
    }
    json["error"] = QString::fromStdString(reason);
    if (r.json) out.result(json, {});
    return kNotFound;
  }
  AddIdentity(json, o);
  json["saved"] = o.saved;
  return out.result(json, "port " + out.place(o.port) + (r.device ? "" : " " + PrintableText(o.device)) +
                              "\nspeed " + o.speed + "\n" + IdentityText(o));
}

}  // namespace kestrin::cli
