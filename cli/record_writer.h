// The records of `read` on standard output, written without ever blocking the
// reading: what the consumer does not take yet waits in memory (up to a
// bound) and goes out when it can, so a stalled consumer cannot stop SIGTERM,
// --count or --duration from ending the reading.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace kestrin::cli {

class RecordWriter {
 public:
  enum State {
    Writing,
    Closed,  // the consumer went away (a closed pipe): the normal end of `| head`
    Failed,  // standard output failed (no space, an I/O error): error() says why
  };

  // `ended` is called once, when the state leaves Writing.
  RecordWriter(int fd, std::function<void()> ended);
  ~RecordWriter();

  // Queues the text and writes what the consumer takes now.
  void write(const std::string& text);
  // Writes what waits: for at most `ms`, or, when `ms` is negative, for as
  // long as the consumer keeps taking bytes (giving up after 2 s without).
  // True when nothing is left.
  bool drain(int ms);

  State state() const { return state_; }
  // Why standard output failed (Failed); empty otherwise.
  const Error& error() const { return error_; }
  long long dropped() const { return dropped_; }
  size_t pending() const { return pending_.size(); }

  // Bytes kept for a slow consumer; records beyond are dropped and counted.
  static constexpr size_t kMaxPending = 4u << 20;

 private:
  void flush();
  void end(State state, Error error = {});

  int fd_;
  size_t chunk_;
  std::function<void()> ended_;
  std::string pending_;
  State state_ = Writing;
  Error error_;
  long long dropped_ = 0;
  std::unique_ptr<QSocketNotifier> writable_;
  QTimer watch_;  // notices a consumer that went away while nothing is written
};

}  // namespace kestrin::cli
