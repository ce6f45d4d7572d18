// What the system knows of each port the port map gives, and whether it opens
// now. One piece of code for the command line's `ports` and the window's port
// list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/port.h"
#include "link/port_map.h"
#include "text/error.h"

namespace kestrin::link {

struct PortDetails {
  // NotSerial: no terminal (a regular file, a FIFO, /dev/null), on which every
  // command would fail. NulInPath: a path the system cannot be given (it
  // would see the path up to the NUL byte: another device).
  enum State { Free, Busy, Denied, Missing, Unknown, NotSerial, NulInPath };
  int number = 0;             // COMn
  std::string device;         // the device path the map gives
  std::string description;    // from the system, where it knows it
  std::string manufacturer;
  std::string usbId;          // "0403:6001", empty when not USB
  std::string serialNumber;
  std::string byId;           // /dev/serial/by-id name, empty when none
  State state = Unknown;
  std::string reason;         // the system's words when it did not open
};

// "free", "busy", "denied", "missing", "unknown", "not-serial", "nul-in-path".
const char* StateWord(PortDetails::State state);

// What to do about a serial port that the system refuses to open (English).
inline constexpr const char* kDialoutHint = "add your user to the dialout group: sudo usermod -aG dialout $USER";

// Every port number the map gives now (COM1...COM16), with the system's
// details and whether it opens now: each is opened and closed at once,
// without a byte sent and without touching its line settings.
std::vector<PortDetails> ListPorts(SystemPortMap& map);

// The /dev/serial/by-id path that leads to the device (by any of its names);
// empty when there is none, or when the path holds a NUL byte.
std::string ByIdName(const std::string& device);

// Whether one device opens now (the platform's part of ListPorts): when it
// does not, an error with the system's words, of the kind StateOf() turns
// into the port's state.
Result<void> ProbePort(const std::string& device);
// Free for no error; Busy, Denied, Missing (NotFound), NotSerial (Malformed:
// no terminal); Unknown for any other kind.
PortDetails::State StateOf(const Error& probe);

}  // namespace kestrin::link
