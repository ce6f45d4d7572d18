#include <QSerialPortInfo>

#include "link/port_map.h"

namespace kestrin::link {

std::vector<std::string> PresentDevices() {
  std::vector<std::string> paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    paths.push_back(info.portName().toStdString());
  return paths;
}

std::optional<std::string> DefaultDevice(int n) {
  if (n < 1) return std::nullopt;
  return "\\\\.\\COM" + std::to_string(n);
}

}  // namespace kestrin::link
