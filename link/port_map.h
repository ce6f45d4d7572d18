// Port numbers to device paths.
//
// When the settings file holds a [Ports] group (keys COM1 ... COM16, values
// device paths), that group is the whole map: a number without a key does not
// open. Without the group, the serial devices present are numbered from 1:
// first the USB adapters /dev/ttyUSB0, /dev/ttyUSB1, ..., then /dev/ttyACM0,
// /dev/ttyACM1, ..., then the built-in and other ports (/dev/ttyS0, ...) as
// the system lists them, each group in natural order of its number.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text/error.h"

namespace kestrin::link {

// The port numbers the tool works with, COM1 to COM16: the scan's sweep, the
// port list and the command line's --port.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 16;

class PortMap {
 public:
  virtual ~PortMap() = default;
  // The device of port n. NotFound when the number maps to none; its message
  // says why in the operator's words (empty when the map merely has no such
  // number).
  virtual Result<std::string> device(int n) = 0;
};

// A fixed map (tests, and the [Ports] group once read).
class FixedPortMap : public PortMap {
 public:
  FixedPortMap() = default;
  explicit FixedPortMap(std::map<int, std::string> ports) : ports_(std::move(ports)) {}
  void set(int n, std::string device) { ports_[n] = std::move(device); }
  Result<std::string> device(int n) override {
    auto it = ports_.find(n);
    if (it == ports_.end()) return Error(Error::Kind::NotFound, "");
    return it->second;
  }

 private:
  std::map<int, std::string> ports_;
};

// The [Ports] group of the settings, as the settings store reads it.
struct PortsGroup {
  bool present = false;                 // the settings hold a [Ports] group
  std::map<int, std::string> ports;     // COMn -> device path, non-empty paths only
  std::string error;                    // the settings could not be read: why
};
using PortsSource = std::function<PortsGroup()>;
// The serial devices present, in default-map order.
using DeviceLister = std::function<std::vector<std::string>()>;

// The map of this machine: the [Ports] group of the settings when they hold
// one, otherwise the devices present. Asked at each lookup, so a change of the
// settings or a newly plugged adapter counts at the next open. Never throws:
// settings that cannot be read map no port, and the error says why.
class SystemPortMap : public PortMap {
 public:
  explicit SystemPortMap(PortsSource ports, DeviceLister devices = {});
  Result<std::string> device(int n) override;
  // Every port number the map gives now, in order, with its device; Malformed
  // when the settings cannot be read.
  Result<std::map<int, std::string>> all();

 private:
  PortsSource ports_;
  DeviceLister devices_;
};

// Orders device paths as the default map numbers them (USB adapters first).
std::vector<std::string> OrderDevices(std::vector<std::string> paths);
// The serial devices present on this machine, in default-map order.
std::vector<std::string> PresentDevices();
// The map when the settings name no ports: on Linux the devices present
// numbered from 1; on Windows COM1 to COM16 as "COM" + n, in the device
// namespace so that ports above 9 open too.
std::map<int, std::string> DefaultPorts(const DeviceLister& devices);

}  // namespace kestrin::link
