// scan and info: where the reader is and what it says of itself.
#include "cli/session.h"
#include "cli/text.h"
#include "i18n/catalogue.h"
#include "link/port_map.h"
#include "reader/reader_ops.h"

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

bool AnyPortMapped(link::PortMap& map) {
  for (int n = link::kFirstPort; n <= link::kLastPort; ++n)
    if (map.device(n)) return true;
  return false;
}

// Why a scan had nowhere to look: the settings file that cannot be read, or
// a port map that gives no device.
std::string NoPortToSearch(Session& s) {
  const std::string why = s.frontend().portMap().lastError();
  return "no port to search: " + (why.empty() ? std::string("the port map gives none (see 'kestrin ports')")
                                              : PrintableText(why));
}

}  // namespace

int RunInfo(Session& s) {
  const reader::Outcome o = reader::ReaderInfoClick(s.context());
  const Output& out = s.output();
  QJsonObject json = out.base(o);
  if (!o.ok()) return out.failed(o, json);
  AddIdentity(json, o);
  return out.result(json, IdentityText(o));
}

int RunScan(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();
  // --speed: that one setting only, as the window's box beside the speed list.
  s.view().setChecked(r.speed.has_value());
  const reader::Outcome o = s.frontend().run(Ctl::btnScan);
  QJsonObject json = out.base(o);
  if (!o.ok()) {
    if (o.status == reader::Status::PortNotOpened || o.status == reader::Status::NoAnswer)
      return out.failed(o, json);
    // The port in use when it maps to no device (the sweep's ports without
    // one are not named: the map need not give all sixteen).
    const bool inUseUnmapped = o.openError.kind == link::OpenError::NotMapped;
    if (!AnyPortMapped(s.frontend().portMap())) {
      // Nothing could be opened: no search took place, as info would tell.
      if (!inUseUnmapped) json.remove("port");
      return out.failure(kPortClosed, inUseUnmapped ? out.openFailure(o.port, o.openError) : NoPortToSearch(s), json);
    }
    json.remove("port");
    json["ok"] = false;
    // No reader anywhere: the row, then each port that did not open, once.
    std::string reason = Printable(Msg(o.row, 0));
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
