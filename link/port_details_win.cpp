// Whether a serial device opens now: not looked at on Windows yet, where
// opening a COM port to look is the only way and takes it from others.
#include "link/port_details.h"

namespace kestrin::link {

Result<void> ProbePort(const std::string&) { return Error(Error::Kind::System, ""); }

}  // namespace kestrin::link
