// The serial port on QSerialPort.
#pragma once

#include <QObject>
#include <QSerialPort>

#include "link/port.h"

namespace kestrin::link {

struct LineSettings {
  qint32 baud = 0;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  QSerialPort::DataBits dataBits = QSerialPort::Data8;
  QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};
// Reads a parameter text such as "19200,e,8,1"; false when it is not of that form.
bool ParseLineSettings(const std::string& spec, LineSettings* out);

// Why QSerialPort could not open a device, in the operator's terms.
OpenError::Kind ClassifyOpenFailure(const std::string& device, QSerialPort::SerialPortError error);

class QtPort : public QObject, public Port {
  Q_OBJECT
 public:
  QtPort();
  ~QtPort() override;
  Result<void> open(const std::string& device, const std::string& spec) override;
  void close() override;
  bool isOpen() const override;
  intptr_t handle() const override;
  void write(const uint8_t* data, size_t n) override;
  void purge() override;
  int readByte() override;
  void waitReadable(int ms) override;

 private:
  void onError(QSerialPort::SerialPortError error);
  QSerialPort port_;

 public:
  // The Qt port itself, for tests that inject its signals.
  QSerialPort& serialPort() { return port_; }
};

}  // namespace kestrin::link
