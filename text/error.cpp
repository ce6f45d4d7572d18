/*
 * Maps errno values to Error kinds: missing paths to NotFound, permission and read-only errors to
 * Denied, EBUSY and EAGAIN to Busy, full disk or quota to NoSpace, unlisted values to System; the
 * one-argument form uses strerror's text.
 */
#include "text/error.h"

#include <cerrno>
#include <cstring>

namespace kestrin {

Error Error::FromErrno(int err, std::string message) {
  Kind kind = Kind::System;
  switch (err) {
    case ENOENT:
    case ENOTDIR: kind = Kind::NotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: kind = Kind::Denied; break;
    case ELOOP: kind = Kind::Untrusted; break;
    case EEXIST: kind = Kind::Exists; break;
    case EFBIG: kind = Kind::TooLarge; break;
    case EBUSY:
    case EAGAIN: kind = Kind::Busy; break;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      kind = Kind::NoSpace;
      break;
    default: break;
  }
  return {kind, std::move(message)};
}

Error Error::FromErrno(int err) { return FromErrno(err, std::strerror(err)); }

}  // namespace kestrin
