// Whether a serial device opens now: not looked at on Windows yet, where
// opening a COM port to look is the only way and takes it from others.
#include "link/port_details.h"

namespace kestrin::link {

PortDetails::State ProbePortState(const std::string&, std::string* reason) {
  reason->clear();
  return PortDetails::Unknown;
}

}  // namespace kestrin::link
