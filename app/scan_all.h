// Every port searched for a reader at once: the scan's own sweep of one port
// (reader::SweepPort), run side by side on every port of the port map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/traffic.h"

namespace kestrin::app {

// What the search found at one port: a plain value.
struct PortFind {
  enum Kind {
    Found,      // a reader answered the probe and the version request
    NoVersion,  // a reader answered the probe but not the version request
    NoReader,   // the port opened; nothing answered at any setting
    NotProbed,  // the port did not open (reason, systemText), or is another's device
  };
  // SameDevice: an earlier port number leads to the same device (systemText
  // names it); that port's sweep is the device's only one. NulInPath: the
  // device path holds a NUL byte and is never given to the system.
  enum Reason { None, Busy, Denied, Missing, SameDevice, NulInPath, Other };

  Kind kind = NoReader;
  int port = 0;                     // COMn
  std::string device;               // as the port map gives it
  std::string byId;                 // its /dev/serial/by-id path; empty when none
  int index = -1;                   // Found, NoVersion: the serial setting, an index of BaudSpecs
  std::string speed;                // its text
  std::string id, serial, version;  // as the reader sent them
  Reason reason = None;             // NotProbed: why
  std::string systemText;           // NotProbed: the system's words
};

struct ScanAllRequest {
  std::map<int, std::string> ports;            // port number -> device, the port map read once
  int firstIndex = link::kDefaultBaudRateNo;   // the stored serial setting, tried first on each port
  bool onlyFirst = false;                      // that setting only
  // Told of every opening and exchange; called from every port's thread, one
  // call at a time. May be null.
  link::TrafficObserver* traffic = nullptr;
};

// Sweeps every port of the request at once. Each port gets a thread of its
// own with its own event loop, serial port, link and clock, and nothing
// mutable is shared between them: the port map and the stored setting come in
// the request, read once. Threads and memory grow with the number of ports
// only; the call returns when every port's sweep has ended. Needs a
// QCoreApplication. One find per port, in port order.
std::vector<PortFind> ScanAllPorts(const ScanAllRequest& request);

}  // namespace kestrin::app
