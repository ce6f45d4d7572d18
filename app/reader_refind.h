// A reading service's reader sought again on its own device: the configured
// device may not answer at the configured serial setting (at the service's
// start, or when its port comes back), because the reader was changed to
// another. Its twelve settings are swept with the scan's probe, the configured
// one first.
#pragma once

#include <string>

#include "reader/operation_context.h"
#include "reader/port_sweep.h"

namespace kestrin::app {

// The device a service reads from: its port number and its path.
struct ServiceDevice {
  int port = 0;
  std::string path;
};

struct Refind {
  reader::PortSweep sweep;  // as the scan's sweep of one port tells it
  bool found() const { return sweep.index >= 0; }
  // The setting the reader answered at (an index of BaudSpecs); -1 for none.
  int index() const { return sweep.index; }
};

// Sweeps `device` (the path itself, whatever the port map says of the port
// number) at its twelve serial settings, `configuredIndex` first, stopping at
// the first that the reader's probe answers. Touches neither the shared state
// nor the settings: the caller takes the setting found. Needs the link's port
// closed (a reading not running); else nothing is tried and the sweep says
// NotOpened.
Refind FindReaderAgain(reader::OpContext& c, const ServiceDevice& device, int configuredIndex);

}  // namespace kestrin::app
