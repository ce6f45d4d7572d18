#include "link/port_details.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <cstdio>

#include "link/qt_port.h"

namespace kestrin::link {

// Platform part: the /dev/serial/by-id name of a device (empty when none).
std::string ByIdName(const std::string& canonicalDevice);

namespace {

std::string Canonical(const std::string& device) {
  const QString c = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  return c.isEmpty() ? device : c.toStdString();
}

// Opens the device and closes it at once: no byte is sent, and QSerialPort
// gives the line settings it found back at the close.
void TryOpen(PortDetails& d, const std::string& canonical) {
  if (!QFileInfo::exists(QString::fromStdString(d.device))) {
    d.state = PortDetails::Missing;
    return;
  }
  QSerialPort port;
  port.setPortName(QString::fromStdString(canonical));
  if (port.open(QIODevice::ReadWrite)) {
    port.close();
    d.state = PortDetails::Free;
    return;
  }
  d.reason = port.errorString().toStdString();
  switch (ClassifyOpenFailure(canonical, port.error())) {
    case OpenError::Missing: d.state = PortDetails::Missing; break;
    case OpenError::Busy: d.state = PortDetails::Busy; break;
    case OpenError::Permission: d.state = PortDetails::Denied; break;
    default: d.state = PortDetails::Unknown; break;
  }
}

}  // namespace

const char* StateWord(PortDetails::State state) {
  switch (state) {
    case PortDetails::Free: return "free";
    case PortDetails::Busy: return "busy";
    case PortDetails::Denied: return "denied";
    case PortDetails::Missing: return "missing";
    case PortDetails::Unknown: break;
  }
  return "unknown";
}

std::vector<PortDetails> ListPorts(SystemPortMap& map) {
  const QList<QSerialPortInfo> known = QSerialPortInfo::availablePorts();
  std::vector<PortDetails> out;
  for (const auto& [number, device] : map.all()) {
    if (number < 1 || number > 16) continue;
    PortDetails d;
    d.number = number;
    d.device = device;
    const std::string canonical = Canonical(device);
    for (const QSerialPortInfo& info : known) {
      if (info.systemLocation().toStdString() != canonical) continue;
      d.description = info.description().toStdString();
      d.manufacturer = info.manufacturer().toStdString();
      d.serialNumber = info.serialNumber().toStdString();
      if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", info.vendorIdentifier(), info.productIdentifier());
        d.usbId = id;
      }
    }
    d.byId = ByIdName(canonical);
    TryOpen(d, canonical);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kestrin::link
