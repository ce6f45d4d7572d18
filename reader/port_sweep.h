// One port's part of the reader scan on its own, for a search of every port
// at once: each port gets its own link and runs this, side by side with the
// others.
#pragma once

#include <string>
#include <vector>

#include "link/port.h"
#include "reader/operation_context.h"

namespace kestrin::reader {

struct PortSweep {
  // How far the sweep of the port came.
  enum State {
    NotOpened,  // the port did not open (openError says why)
    NoReader,   // no answer to the probe at any setting tried
    NoVersion,  // the probe was answered, the version request was not
    Found,      // the probe and the version request were answered
  };
  State state = NoReader;
  int index = -1;                   // NoVersion, Found: the setting the reader answered at
  std::string id, serial, version;  // as received
  link::OpenError openError;        // NotOpened: why
};

// The settings of the scan's sweep for one port: `first` (the one in use),
// then the other eleven in the order of the speed list; `first` alone when
// `only` (the window's box beside the speed list ticked). A `first` outside
// the list gives the list's order.
std::vector<int> SweepOrder(int first, bool only);

// Sweeps port `port` at the settings `indexes` in turn, each as a step of the
// window's sweep (its pause and two probes), stopping at the first answer or
// at a setting at which the port does not open; then asks the reader that
// answered for its version as the scan does. Tells its progress as the scan
// does, but touches neither the shared state nor the settings store.
PortSweep SweepPort(OpContext& c, int port, const std::vector<int>& indexes);

}  // namespace kestrin::reader
