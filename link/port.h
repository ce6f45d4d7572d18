// One serial port, behind a narrow interface: a Qt implementation talks to a
// real device, an in-memory one serves tests in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/error.h"

namespace kestrin::link {

// Why an open failed, for the operator (the message panel's tooltip).
struct OpenError {
  // InUse: this program holds it; NulInPath: the device path holds a NUL byte and is never opened.
  enum Kind { None, NotMapped, Missing, Busy, Permission, InUse, Other, NulInPath };
  Kind kind = None;
  std::string device;  // the device path tried, empty when the number maps to none
  std::string reason;  // the system's words
};

// The failure as an Error: the kind a program acts on, the system's words as
// its message, and the whole OpenError as its detail.
Error OpenFailure(OpenError e);
// The OpenError that an Error made by OpenFailure holds; for any other Error,
// Other with its message (None for no error).
OpenError OpenErrorOf(const Error& error);

class Port {
 public:
  virtual ~Port() = default;
  // Opens the device exclusively and applies the serial parameter text
  // ("19200,e,8,1"); a setting the device refuses is ignored and the open still
  // succeeds. Keeps the line settings found, to give them back at close. A
  // failure is made by OpenFailure, its OpenError naming the device.
  virtual Result<void> open(const std::string& device, const std::string& spec) = 0;
  // Gives back the settings found at open and closes. Safe when closed.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // The platform handle (file descriptor), or -1.
  virtual intptr_t handle() const = 0;
  // Writes synchronously as far as the device takes the bytes.
  virtual void write(const uint8_t* data, size_t n) = 0;
  // Throws away whatever was received and not read, and whatever waits to be sent.
  virtual void purge() = 0;
  // One received byte (0-255), or -1 at once when none is waiting.
  virtual int readByte() = 0;
  // Waits until a byte may be readable, the port failed, or ms have passed.
  // An implementation on a window system services the window's events while it
  // waits; it never spins.
  virtual void waitReadable(int ms) = 0;
};

}  // namespace kestrin::link
