#include <windows.h>

#include "link/hang_up.h"

namespace kestrin::link {

bool DeviceHungUp(intptr_t handle) {
  // A removed USB adapter makes every call on its handle fail.
  DWORD errors = 0;
  COMSTAT status{};
  return !ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &status);
}

}  // namespace kestrin::link
