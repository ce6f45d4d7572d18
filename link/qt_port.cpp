#include "link/qt_port.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "link/hang_up.h"
#include "link/protocol.h"

namespace kestrin::link {

bool ParseLineSettings(const std::string& spec, LineSettings* out) {
  const std::optional<SerialParameters> p = ParseSerialParameters(spec);
  if (!p) return false;
  LineSettings s;
  s.baud = p->baud;
  switch (p->parity) {
    case 'e': s.parity = QSerialPort::EvenParity; break;
    case 'o': s.parity = QSerialPort::OddParity; break;
    case 'm': s.parity = QSerialPort::MarkParity; break;
    case 's': s.parity = QSerialPort::SpaceParity; break;
    default: s.parity = QSerialPort::NoParity; break;
  }
  s.dataBits = static_cast<QSerialPort::DataBits>(p->dataBits);
  s.stopBits = p->stopBits == 2 ? QSerialPort::TwoStop
               : p->stopBits == 3 ? QSerialPort::OneAndHalfStop
                                  : QSerialPort::OneStop;
  *out = s;
  return true;
}

QtPort::QtPort() {
  // A vanished device makes Qt report errors again and again unless the port
  // is closed at the first one.
  connect(&port_, &QSerialPort::errorOccurred, this, &QtPort::onError);
}

QtPort::~QtPort() { close(); }

Result<void> QtPort::open(const std::string& device, const std::string& spec) {
  // Open the device by its own name, not by a link to it: the lock that keeps
  // other programs off the port is named after the device, and a second name
  // for the same device must not get past it.
  const QString path = QString::fromStdString(device);
  const QString canonical = QFileInfo(path).canonicalFilePath();
  port_.setPortName(canonical.isEmpty() ? path : canonical);
  if (!port_.open(QIODevice::ReadWrite)) {
    const OpenError error{ClassifyOpenFailure(device, port_.error()), device, port_.errorString().toStdString()};
    port_.clearError();
    return OpenFailure(error);
  }
  LineSettings s;
  if (ParseLineSettings(spec, &s)) {
    // A setting the device refuses (a pseudo-terminal refuses even parity) is
    // ignored: the port runs with what it accepted.
    port_.setBaudRate(s.baud);
    port_.setDataBits(s.dataBits);
    port_.setParity(s.parity);
    port_.setStopBits(s.stopBits);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.clearError();
  }
  port_.clear(QSerialPort::AllDirections);
  return {};
}

void QtPort::onError(QSerialPort::SerialPortError error) {
  // The device went away: Qt says so as a resource error, or as a read error
  // when a read found the line hung up, or as a write error. Nothing more will
  // come from this descriptor, and Qt would report the error again and again.
  // Qt also reports a read that would block (EAGAIN) as a resource error: a
  // device that is still there stays open.
  const bool suspect = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                       error == QSerialPort::WriteError;
  if (!suspect || !port_.isOpen()) return;
  if (DeviceHungUp(static_cast<intptr_t>(port_.handle()))) {
    port_.close();
    return;
  }
  port_.clearError();
  // Qt stops watching the descriptor for input after a resource error;
  // setting the read buffer size (to what it is) starts the watch again.
  if (error == QSerialPort::ResourceError) port_.setReadBufferSize(port_.readBufferSize());
}

void QtPort::close() {
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

bool QtPort::isOpen() const { return port_.isOpen(); }

intptr_t QtPort::handle() const { return port_.isOpen() ? static_cast<intptr_t>(port_.handle()) : -1; }

void QtPort::write(const uint8_t* data, size_t n) {
  if (!port_.isOpen()) return;
  port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n));
  if (port_.isOpen()) port_.flush();
}

void QtPort::purge() {
  if (port_.isOpen()) port_.clear(QSerialPort::AllDirections);
}

int QtPort::readByte() {
  if (!port_.isOpen() || port_.bytesAvailable() <= 0) return -1;
  char c = 0;
  if (!port_.getChar(&c)) return -1;
  return static_cast<uint8_t>(c);
}

void QtPort::waitReadable(int ms) {
  if (!port_.isOpen() || port_.bytesAvailable() > 0 || ms <= 0) return;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&port_, &QSerialPort::readyRead, &loop, &QEventLoop::quit);
  QObject::connect(&port_, &QSerialPort::errorOccurred, &loop, &QEventLoop::quit);
  deadline.start(ms);
  loop.exec();
}

}  // namespace kestrin::link
