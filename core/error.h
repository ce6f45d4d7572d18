// What went wrong, as one value: a kind a program can act on and a message a
// person can read. Every file, folder, settings, queue, broker-address and
// option-file step that can fail says so with one of these; an empty Error
// (kind None) is success.
#pragma once

#include <string>
#include <utility>

namespace kestrin {

struct Error {
  enum class Kind {
    None,       // no error
    NotFound,   // not there
    Denied,     // the system refused access
    Untrusted,  // refused as unsafe: a link, another user's, writable by others
    Exists,     // the name is taken and is left as it is
    TooLarge,   // over a bound
    Malformed,  // its content cannot be used
    Busy,       // another program holds it
    NoSpace,    // the disk (or a quota) is full
    System,     // any other failure the system reported
  };

  Kind kind = Kind::None;
  std::string message;

  Error() = default;
  Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}

  bool ok() const { return kind == Kind::None; }
  explicit operator bool() const { return !ok(); }  // true when something went wrong

  // The kind of a system error number (errno), with `message`.
  static Error FromErrno(int err, std::string message);
  // The same with the system's words for it as the message.
  static Error FromErrno(int err);
};

}  // namespace kestrin
