// What went wrong, as one value: a kind a program can act on and a message a
// person can read. Every file, folder, settings, queue, broker-address and
// option-file step that can fail says so with one of these; an empty Error
// (kind None) is success. A call that gives a value or fails returns a
// Result<T>. Here, in the lowest layer, so that the link and the simulator
// use them too.
#pragma once

#include <any>
#include <string>
#include <utility>
#include <variant>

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
    Unreachable,  // the other end (a broker) could not be reached, or refused what was asked
    TimedOut,   // the other end was reached, and no answer came in time
    System,     // any other failure the system reported
  };

  Kind kind = Kind::None;
  std::string message;

  Error() = default;
  Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}

  bool ok() const { return kind == Kind::None; }
  explicit operator bool() const { return !ok(); }  // true when something went wrong

  // A detail the layer that raised the error keeps for its own callers, of any
  // type that copies (the link's open failure keeps which device and why, for
  // the window's wording): Error(...).With(detail), then Detail<D>(), which
  // is null when the error holds no D.
  template <typename D>
  Error With(D detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }
  template <typename D>
  const D* Detail() const {
    return std::any_cast<D>(&detail_);
  }

  // The kind of a system error number (errno), with `message`.
  static Error FromErrno(int err, std::string message);
  // The same with the system's words for it as the message.
  static Error FromErrno(int err);

 private:
  std::any detail_;
};

// What a call that can fail gives: its value, or the Error that stopped it.
//   Result<Scene> scene = ParseScene(text);
//   if (!scene) return scene.error();
//   Use(*scene);
// Result<void> carries no value: success or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: a value converts
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: so does an error (not an empty one)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  // The value, or `fallback` when there is none.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  // The error; an empty Error when there is a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: an error converts
  bool ok() const { return error_.ok(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace kestrin
