#include <QSerialPortInfo>

#include "link/port_map.h"

namespace kestrin::link {

std::vector<std::string> PresentDevices() {
  std::vector<std::string> paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    paths.push_back(info.systemLocation().toStdString());
  return OrderDevices(std::move(paths));
}

std::optional<std::string> DefaultDevice(int n) {
  const std::vector<std::string> present = PresentDevices();
  if (n < 1 || static_cast<size_t>(n) > present.size()) return std::nullopt;
  return present[static_cast<size_t>(n) - 1];
}

}  // namespace kestrin::link
