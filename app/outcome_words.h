// What an operation's outcome says to a person, in English sentences of this
// program's own: where it ran and, when it failed, why and what to try. The
// command line and the bridge's responses word their messages here, so that
// each fact is written once.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "link/port.h"
#include "reader/outcome.h"

namespace kestrin::app {

class OutcomeWords {
 public:
  // `device`: the device the caller gave by its path, which then names the
  // place in place of its port number.
  OutcomeWords() = default;
  explicit OutcomeWords(std::optional<std::string> device) : device_(std::move(device)) {}

  // The place a person is told of: the device given by path, else COMn.
  std::string place(int port) const;
  // The same with the device the port number led to: "COM3 (/dev/ttyUSB0)".
  std::string where(const reader::Outcome& o) const;
  // Why an operation failed, as one sentence: "could not `task`: " what went
  // wrong, where, and what to try. Empty for an outcome that is done.
  std::string reason(const reader::Outcome& o, const std::string& task) const;
  // Why a port did not open: named as place() names it.
  std::string openFailure(int port, const link::OpenError& e) const;

 private:
  std::optional<std::string> device_;
};

}  // namespace kestrin::app
