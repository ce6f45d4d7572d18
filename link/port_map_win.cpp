/*
 * The Windows default map: PresentDevices gives Qt's port names unsorted, while DefaultPorts
 * ignores any lister and always yields COM1 to COM16 as \\.\COMn paths.
 */
#include <QSerialPortInfo>

#include "link/port_map.h"

namespace kestrin::link {

std::vector<std::string> PresentDevices() {
  std::vector<std::string> paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    paths.push_back(info.portName().toStdString());
  return paths;
}

std::map<int, std::string> DefaultPorts(const DeviceLister&) {
  std::map<int, std::string> out;
  for (int n = kFirstPort; n <= kLastPort; ++n) out[n] = "\\\\.\\COM" + std::to_string(n);
  return out;
}

}  // namespace kestrin::link
