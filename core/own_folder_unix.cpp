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

std::string Octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Why a folder or file of this status is not to be trusted, or nothing.
std::string Distrust(const struct stat& st, const std::string& path, bool folder) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return path + (folder ? " is not a folder" : " is not a regular file");
  if (st.st_uid != ::geteuid())
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (folder && (st.st_mode & (S_IWGRP | S_IWOTH)))
    return path + " may be written by other users (mode " + Octal(st.st_mode) + ")";
  if (!folder && st.st_nlink != 1) return path + " has other names (hard links)";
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

OwnFolder& OwnFolder::fail(Error error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error_ = std::move(error);
  return *this;
}

OwnFolder& OwnFolder::fail(const std::string& why, bool untrusted) {
  return fail(untrusted ? Error(Error::Kind::Untrusted, why) : Error::FromErrno(errno, why));
}

OwnFolder OwnFolder::Open(const std::string& given, Access access, bool make) {
  OwnFolder f;
  f.access_ = access;
  // A trailing slash would make the system follow a link at the last name.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  f.path_ = path;
  if (path.empty()) return std::move(f.fail(Error(Error::Kind::NotFound, "no folder given")));
  if (make) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      ::mkdir(path.substr(0, at).c_str(), 0700);  // the parents; a failure shows below
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return std::move(f.fail("cannot make the folder " + path + ": " + Errno(), false));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::move(f.fail(path + ": " + Errno(), false));
  if (std::string why = Distrust(st, path, true); !why.empty()) return std::move(f.fail(why, S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)));
  f.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd_ < 0) return std::move(f.fail(path + ": " + Errno(), errno == ELOOP || errno == ENOTDIR));
  if (::fstat(f.fd_, &st) != 0) return std::move(f.fail(path + ": " + Errno(), false));
  if (std::string why = Distrust(st, path, true); !why.empty()) return std::move(f.fail(why, true));
  if (access == Access::Private && (st.st_mode & 077) && ::fchmod(f.fd_, 0700) != 0)
    return std::move(f.fail("cannot make " + path + " private: " + Errno(), false));
  return f;
}

OwnFolder OwnFolder::sub(const std::string& name, Access access, bool make) const {
  OwnFolder f;
  f.access_ = access;
  f.path_ = Joined(path_, name);
  if (fd_ < 0) return std::move(f.fail(error_));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::move(f.fail(f.path_ + " is no plain folder name", true));
  if (make && ::mkdirat(fd_, name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::move(f.fail("cannot make the folder " + f.path_ + ": " + Errno(), false));
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::move(f.fail(f.path_ + ": " + Errno(), false));
  if (std::string why = Distrust(st, f.path_, true); !why.empty()) return std::move(f.fail(why, S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)));
  f.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd_ < 0) return std::move(f.fail(f.path_ + ": " + Errno(), errno == ELOOP || errno == ENOTDIR));
  if (::fstat(f.fd_, &st) != 0) return std::move(f.fail(f.path_ + ": " + Errno(), false));
  if (std::string why = Distrust(st, f.path_, true); !why.empty()) return std::move(f.fail(why, true));
  if (access == Access::Private && (st.st_mode & 077) && ::fchmod(f.fd_, 0700) != 0)
    return std::move(f.fail("cannot make " + f.path_ + " private: " + Errno(), false));
  return f;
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
  std::string why = ::fstat(file.fd, &st) != 0 ? path + ": " + Errno() : Distrust(st, path, false);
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
    if (errno != ENOENT) file.error = Error::FromErrno(errno, path + ": " + Errno());
    return file;
  }
  if (std::string why = Distrust(st, path, false); !why.empty()) {
    file.error = {Error::Kind::Untrusted, why};
  } else if (access_ == Access::Private && (st.st_mode & 077) && ::fchmodat(fd_, name.c_str(), 0600, 0) != 0) {
    file.error = Error::FromErrno(errno, "cannot make " + path + " private: " + Errno());
  }
  return file;
}

}  // namespace kestrin
