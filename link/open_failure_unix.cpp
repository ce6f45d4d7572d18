#include <unistd.h>

#include "link/qt_port.h"

namespace kestrin::link {

OpenError::Kind ClassifyOpenFailure(const std::string& device, QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return OpenError::Missing;
    case QSerialPort::PermissionError:
      // Qt reports a lock held by another program and a refused access alike.
      return ::access(device.c_str(), R_OK | W_OK) == 0 ? OpenError::Busy : OpenError::Permission;
    default:
      return ::access(device.c_str(), F_OK) == 0 ? OpenError::Other : OpenError::Missing;
  }
}

}  // namespace kestrin::link
