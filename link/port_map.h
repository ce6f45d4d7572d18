// Port numbers to device paths.
//
// When the settings file holds a [Ports] group (keys COM1 ... COM16, values
// device paths), that group is the whole map: a number without a key does not
// open. Without the group, the serial devices present are numbered from 1:
// first the USB adapters /dev/ttyUSB0, /dev/ttyUSB1, ..., then /dev/ttyACM0,
// /dev/ttyACM1, ..., then the built-in and other ports (/dev/ttyS0, ...) as
// the system lists them, each group in natural order of its number.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::link {

class PortMap {
 public:
  virtual ~PortMap() = default;
  // The device of port n, or nothing when the number maps to none.
  virtual std::optional<std::string> device(int n) = 0;
};

// A fixed map (tests, and the [Ports] group once read).
class FixedPortMap : public PortMap {
 public:
  FixedPortMap() = default;
  explicit FixedPortMap(std::map<int, std::string> ports) : ports_(std::move(ports)) {}
  void set(int n, std::string device) { ports_[n] = std::move(device); }
  std::optional<std::string> device(int n) override {
    auto it = ports_.find(n);
    if (it == ports_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<int, std::string> ports_;
};

// The map of this machine: the [Ports] group of the settings file when it has
// one, otherwise the devices present. Read at each lookup, so a change of the
// file or a newly plugged adapter counts at the next open.
class SystemPortMap : public PortMap {
 public:
  explicit SystemPortMap(std::string settingsPath);
  std::optional<std::string> device(int n) override;

 private:
  std::string settingsPath_;
};

// Orders device paths as the default map numbers them (USB adapters first).
std::vector<std::string> OrderDevices(std::vector<std::string> paths);
// The serial devices present on this machine, in default-map order.
std::vector<std::string> PresentDevices();
// The device of port n when the settings name none: on Linux the nth device
// present; on Windows "COM" + n, in the device namespace so that ports above
// 9 open too.
std::optional<std::string> DefaultDevice(int n);

}  // namespace kestrin::link
