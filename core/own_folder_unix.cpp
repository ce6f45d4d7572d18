// Own folders on a POSIX system: every name is looked at with lstat and
// opened with O_NOFOLLOW relative to the folder's descriptor, so a link put
// in a name's place between the look and the opening is refused as well.
#include "core/own_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {

std::string Errno() { return std::strerror(errno); }

// The failure of a call, `what` and then the system's words.
Error Failed(const std::string& what) {
  const int err = errno;
  return Error::FromErrno(err, what + ": " + std::strerror(err));
}

// The failure of an opening with O_NOFOLLOW (and O_DIRECTORY): a link or a
// non-folder in the name's place is refused as untrusted.
Error OpenFailed(const std::string& path) {
  const int err = errno;
  if (err == ELOOP || err == ENOTDIR) return {Error::Kind::Untrusted, path + ": " + std::strerror(err)};
  return Failed(path);
}

std::string Octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Why a folder or file of this status is not to be trusted (Untrusted), or
// no error. Something other than a folder where a folder should be is
// NotFound, as the system says of such a path.
Error Distrust(const struct stat& st, const std::string& path, bool folder) {
  const auto untrusted = [&path](const std::string& why) { return Error(Error::Kind::Untrusted, path + why); };
  if (S_ISLNK(st.st_mode)) return untrusted(" is a symbolic link");
  if (folder && !S_ISDIR(st.st_mode)) return {Error::Kind::NotFound, path + " is not a folder"};
  if (!folder && !S_ISREG(st.st_mode)) return untrusted(" is not a regular file");
  if (st.st_uid != ::geteuid()) return untrusted(" belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if (folder && (st.st_mode & (S_IWGRP | S_IWOTH)))
    return untrusted(" may be written by other users (mode " + Octal(st.st_mode) + ")");
  if (!folder && st.st_nlink != 1) return untrusted(" has other names (hard links)");
  return {};
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

OwnFolder::OwnFolder(OwnFolder&& other) noexcept { *this = std::move(other); }

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = other.fd_;
  other.fd_ = -1;
  access_ = other.access_;
  path_ = std::move(other.path_);
  error_ = std::move(other.error_);
  return *this;
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OwnFolder OwnFolder::Refused(const std::string& path, Access access, Error error) {
  OwnFolder f;
  f.access_ = access;
  f.path_ = path;
  f.error_ = std::move(error);
  return f;
}

OwnFolder OwnFolder::OpenAt(int at, const std::string& name, const std::string& path, Access access, bool make) {
  if (make && ::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST)
    return Refused(path, access, Failed("cannot make the folder " + path));
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Refused(path, access, Failed(path));
  if (Error why = Distrust(st, path, true)) return Refused(path, access, std::move(why));
  OwnFolder f;
  f.access_ = access;
  f.path_ = path;
  f.fd_ = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd_ < 0) return Refused(path, access, OpenFailed(path));
  if (::fstat(f.fd_, &st) != 0) return Refused(path, access, Failed(path));
  if (Error why = Distrust(st, path, true)) return Refused(path, access, std::move(why));
  if (access == Access::Private && (st.st_mode & 077) && ::fchmod(f.fd_, 0700) != 0)
    return Refused(path, access, Failed("cannot make " + path + " private"));
  return f;
}

OwnFolder OwnFolder::Open(const std::string& given, Access access, bool make) {
  // A trailing slash would make the system follow a link at the last name.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return Refused(path, access, {Error::Kind::NotFound, "no folder given"});
  if (make) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      ::mkdir(path.substr(0, at).c_str(), 0700);  // the parents; a failure shows below
  }
  return OpenAt(AT_FDCWD, path, path, access, make);
}

OwnFolder OwnFolder::sub(const std::string& name, Access access, bool make) const {
  const std::string path = Joined(path_, name);
  if (fd_ < 0) return Refused(path, access, error_);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Refused(path, access, {Error::Kind::Untrusted, path + " is no plain folder name"});
  return OpenAt(fd_, name, path, access, make);
}

OwnFolder::File OwnFolder::openFile(const std::string& name, int flags, int mode) const {
  File file;
  const std::string path = Joined(path_, name);
  // Non-blocking: a FIFO in the name's place must not hold the opening up.
  file.fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (file.fd < 0) {
    const int err = errno;
    // A folder in the file's place is refused as any other non-file is.
    file.error = err == ELOOP    ? Error(Error::Kind::Untrusted, path + " is a symbolic link")
                 : err == EISDIR ? Error(Error::Kind::Untrusted, path + " is not a regular file")
                                 : Error::FromErrno(err, path + ": " + Errno());
    return file;
  }
  struct stat st {};
  std::string why = ::fstat(file.fd, &st) != 0 ? path + ": " + Errno() : Distrust(st, path, false).message;
  if (why.empty() && access_ == Access::Private && (st.st_mode & 077) && ::fchmod(file.fd, 0600) != 0)
    why = "cannot make " + path + " private: " + Errno();
  if (why.empty()) why = ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) == 0 ? "" : Errno();
  if (!why.empty()) {
    ::close(file.fd);
    file.fd = -1;
    file.error = {Error::Kind::Untrusted, why};
  }
  return file;
}

OwnFolder::File OwnFolder::checkFile(const std::string& name) const {
  File file;
  const std::string path = Joined(path_, name);
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) file.error = Failed(path);
    return file;
  }
  if (Error why = Distrust(st, path, false)) {
    file.error = std::move(why);
  } else if (access_ == Access::Private && (st.st_mode & 077) && ::fchmodat(fd_, name.c_str(), 0600, 0) != 0) {
    file.error = Failed("cannot make " + path + " private");
  }
  return file;
}

}  // namespace kestrin
