/*
 * The Linux default map: PresentDevices sorts Qt's system paths with OrderDevices, and
 * DefaultPorts numbers the given list (or that one) from 1, so the first USB adapter is COM1.
 */
#include <QSerialPortInfo>

#include "link/port_map.h"

namespace kestrin::link {

std::vector<std::string> PresentDevices() {
  std::vector<std::string> paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    paths.push_back(info.systemLocation().toStdString());
  return OrderDevices(std::move(paths));
}

std::map<int, std::string> DefaultPorts(const DeviceLister& devices) {
  std::map<int, std::string> out;
  const std::vector<std::string> present = devices ? devices() : PresentDevices();
  for (size_t i = 0; i < present.size(); ++i) out[static_cast<int>(i) + 1] = present[i];
  return out;
}

}  // namespace kestrin::link
