/*
 * Builds the port list for the command line and the window. ListPorts walks each number the port
 * map gives within COM1 to COM16, adds what Qt's serial port enumeration and the /dev/serial/by-id
 * links say about its device, and then probes whether it opens now. Devices are matched by
 * canonical path, so a link and the device it leads to meet under one key. StateOf turns the
 * probe's error kind into the port's state, and StateWord gives that state its word.
 */
#include "link/port_details.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace kestrin::link {

const char* StateWord(PortDetails::State state) {
  switch (state) {
    case PortDetails::Free: return "free";
    case PortDetails::Busy: return "busy";
    case PortDetails::Denied: return "denied";
    case PortDetails::Missing: return "missing";
    case PortDetails::NotSerial: return "not-serial";
    case PortDetails::NulInPath: return "nul-in-path";
    case PortDetails::Unknown: break;
  }
  return "unknown";
}

PortDetails::State StateOf(const Error& probe) {
  switch (probe.kind) {
    case Error::Kind::None: return PortDetails::Free;
    case Error::Kind::Busy: return PortDetails::Busy;
    case Error::Kind::Denied: return PortDetails::Denied;
    case Error::Kind::NotFound: return PortDetails::Missing;
    case Error::Kind::Malformed: return PortDetails::NotSerial;
    default: return PortDetails::Unknown;
  }
}

namespace {

// Resolves links to the real device path. canonicalFilePath is empty for a path that does not
// exist, so the path is then kept as given and a missing device still has a key.
QString Canonical(const std::string& path) {
  const QString p = QString::fromStdString(path);
  const QString c = QFileInfo(p).canonicalFilePath();
  return c.isEmpty() ? p : c;
}

// The /dev/serial/by-id names, by the device they lead to.
std::map<QString, std::string> ByIdNames() {
  std::map<QString, std::string> names;
  const QDir dir(QStringLiteral("/dev/serial/by-id"));
  // Listed by name, so when two links lead to one device, the count check keeps the first name.
  for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString target = link.canonicalFilePath();
    if (!target.isEmpty() && !names.count(target)) names[target] = link.absoluteFilePath().toStdString();
  }
  return names;
}

}  // namespace

std::string ByIdName(const std::string& device) {
  // The system would read the path only up to the NUL, so such a path gets no name.
  if (device.find('\0') != std::string::npos) return {};
  const std::map<QString, std::string> names = ByIdNames();
  const auto it = names.find(Canonical(device));
  return it == names.end() ? std::string() : it->second;
}

std::vector<PortDetails> ListPorts(SystemPortMap& map) {
  std::map<QString, QSerialPortInfo> known;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    known[Canonical(info.systemLocation().toStdString())] = info;
  const std::map<QString, std::string> byId = ByIdNames();

  std::vector<PortDetails> out;
  // A map that cannot be read lists nothing, and numbers outside COM1 to COM16 are skipped.
  for (const auto& [number, device] : map.all().value_or({})) {
    if (number < kFirstPort || number > kLastPort) continue;
    PortDetails d;
    d.number = number;
    d.device = device;
    if (device.find('\0') != std::string::npos) {
      // The system would look at the path up to the NUL: another device.
      d.state = PortDetails::NulInPath;
      d.reason = "the device path holds a NUL byte";
      out.push_back(std::move(d));
      continue;
    }
    const QString canonical = Canonical(device);
    if (auto it = known.find(canonical); it != known.end()) {
      const QSerialPortInfo& info = it->second;
      d.description = info.description().toStdString();
      d.manufacturer = info.manufacturer().toStdString();
      d.serialNumber = info.serialNumber().toStdString();
      // Vendor 0x403 and product 0x6001 give "0403:6001": each id as four lower-case hex digits,
      // zero-padded.
      if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        d.usbId = QStringLiteral("%1:%2")
                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                      .toStdString();
    }
    if (auto it = byId.find(canonical); it != byId.end()) d.byId = it->second;
    // The canonical path is probed, so the lock file name is made from the real device's name, not
    // from a link's.
    const Result<void> opens = ProbePort(canonical.toStdString());
    d.state = StateOf(opens.error());
    d.reason = opens.error().message;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kestrin::link
