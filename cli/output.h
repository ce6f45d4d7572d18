// What every command prints, and how: results on standard output (one JSON
// object with --json, else plain text), everything for a person on standard
// error, and the exit code, all taken from the operation's outcome.
#pragma once

#include <QJsonObject>
#include <string>

#include "app/outcome_words.h"
#include "cli/request.h"
#include "reader/outcome.h"

namespace kestrin::cli {

class Output {
 public:
  explicit Output(const Request& r) : r_(r), words_(r.device) {}

  // One line on standard error, "kestrin: " first.
  void error(const std::string& text) const;
  // The same, unless --quiet.
  void note(const std::string& text) const;
  // The result: the JSON object with --json, else the text. Returns kDone, or
  // kFailed (with a message) when standard output did not take it.
  int result(const QJsonObject& json, const std::string& text) const;
  // A failure: its reason on standard error, and with --json the object with
  // "ok":false and "error". Returns `code`.
  int failure(int code, const std::string& reason, QJsonObject json) const;

  // What every object of a reader command carries: ok, status (the
  // outcome's word), command, port (null for a device given by path), device
  // and speed.
  QJsonObject base(const reader::Outcome& o) const;
  // The place a person is told of: the device given by path, else COMn.
  std::string place(int port) const;
  // The same with the device the port number led to: "COM3 (/dev/ttyUSB0)".
  std::string where(const reader::Outcome& o) const;
  // The exit code of an outcome.
  static int ExitCode(const reader::Outcome& o);
  // Why an operation failed, for a person (English), as one sentence:
  // "could not `task`: " what went wrong, where, and what to try
  // (app::OutcomeWords words it).
  std::string reason(const reader::Outcome& o, const std::string& task) const;
  // Why a port did not open, for a person: named as place() names it.
  std::string openFailure(int port, const link::OpenError& e) const;
  // A failed outcome, told as failure() tells it.
  int failed(const reader::Outcome& o, const std::string& task, QJsonObject json) const;

  const Request& request() const { return r_; }

 private:
  const Request& r_;
  app::OutcomeWords words_;
};

// At most `max` bytes of a text given by the caller, with "..." when cut.
std::string Shortened(const std::string& text, size_t max = 64);

// Every write of a result to standard output: the text, flushed. Returns
// kDone, or kFailed with the reason on standard error when standard output
// did not take it all.
int WriteResult(const std::string& text);

}  // namespace kestrin::cli
