// Folders that a program writes its own files into (the MQTT queue, the
// option files of the reader service), opened so that nobody else can steer
// where those files go: no symbolic link is followed at the folder's own name
// or at a file's name, and a folder that another user owns or may write to
// is refused, since whoever can write there could put a link in the place of
// any file.
#pragma once

#include <string>

#include "core/error.h"

namespace kestrin {

class OwnFolder {
 public:
  enum class Access {
    Shared,   // others may read (an option folder such as /etc/kestrin)
    Private,  // the running user alone: made 0700, and narrowed to it
  };

  // Opens folder `path`. With `make`, makes it first (mode 0700, with its
  // missing parents). Refused, with the reason in error(): not there, a
  // symbolic link, not a folder, owned by another user, or writable by its
  // group or by others. With Access::Private, a folder of ours that others
  // may read or enter is narrowed to 0700.
  static OwnFolder Open(const std::string& path, Access access, bool make);
  // The sub-folder `name` of this one, by the same rules (made 0700 when
  // missing).
  OwnFolder sub(const std::string& name, Access access, bool make) const;

  OwnFolder() = default;
  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  ~OwnFolder();

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Why the folder could not be opened, in a sentence naming it; of kind
  // Untrusted when it was refused as such (a link, another owner, writable
  // by others), not merely missing or out of reach.
  const Error& error() const { return error_; }

  struct File {
    int fd = -1;  // open, when >= 0: the caller closes it
    Error error;  // else why not (Untrusted as for the folder; Exists for O_EXCL)
  };
  // Opens file `name` in the folder with `flags` (open(2); O_NOFOLLOW and
  // O_CLOEXEC are added), made with `mode` when O_CREAT makes it. Refused as
  // untrusted when the name is a symbolic link, or anything but a regular
  // file of the running user's with one name; with Access::Private, a file
  // that others may read is narrowed to 0600.
  File openFile(const std::string& name, int flags, int mode) const;
  // For a file that another library opens by its path: no error when `name`
  // is missing or a file that openFile would take (then narrowed as it would
  // be).
  File checkFile(const std::string& name) const;

 private:
  // A folder that did not open, with why.
  static OwnFolder Refused(const std::string& path, Access access, Error error);
  // Opens folder `name` of the folder `at` (AT_FDCWD: `name` is a path), named
  // `path` in messages, by the rules of Open.
  static OwnFolder OpenAt(int at, const std::string& name, const std::string& path, Access access, bool make);

  int fd_ = -1;
  Access access_ = Access::Shared;
  std::string path_;
  Error error_;
};

}  // namespace kestrin
