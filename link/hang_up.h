// Whether a device that reported an error has really gone away.
#pragma once

#include <cstdint>

namespace kestrin::link {

// True when the device behind an open handle has hung up or is no longer
// there (the adapter was pulled, the other side of a pseudo-terminal closed);
// false for a device that is still there, e.g. after a spurious wake-up.
bool DeviceHungUp(intptr_t handle);

}  // namespace kestrin::link
