// What the operator is told about a port that did not open (UTF-8): the
// place and the system's reason, with a hint where one helps. The window's
// tooltips and the command line's messages both word it here.
#pragma once

#include <string>

#include "link/port.h"

namespace kestrin::reader {

// The port as COMn (with its device when known), in language `lang`.
std::string DescribeOpenFailure(int port, const link::OpenError& error, int lang = 0);
// The same for a device given by its path, with no port number: the device
// alone names the place.
std::string DescribeDeviceOpenFailure(const link::OpenError& error, int lang = 0);

}  // namespace kestrin::reader
