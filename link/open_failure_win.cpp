#include "link/qt_port.h"

namespace kestrin::link {

OpenError::Kind ClassifyOpenFailure(const std::string&, QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return OpenError::Missing;
    case QSerialPort::PermissionError:
      // A port another program holds is refused with "access denied".
      return OpenError::Busy;
    default:
      return OpenError::Other;
  }
}

}  // namespace kestrin::link
