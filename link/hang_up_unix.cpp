/*
 * Reports a device as gone when its handle is negative or its descriptor is closed, or when a
 * zero-timeout poll flags hang-up, error or an invalid descriptor. Other poll errors give false.
 */
#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "link/hang_up.h"

namespace kestrin::link {

bool DeviceHungUp(intptr_t handle) {
  if (handle < 0) return true;
  const int fd = static_cast<int>(handle);
  if (fcntl(fd, F_GETFL) < 0 && errno == EBADF) return true;
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace kestrin::link
