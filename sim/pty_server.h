// The simulated reader on a pseudo-terminal: the tool opens the device side
// (through the symbolic link) like a serial port; the simulator reads the
// tool's frames on the controlling side and answers them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "link/frame.h"
#include "sim/faults.h"
#include "sim/options.h"
#include "sim/reader_model.h"

namespace kestrin::sim {

class PtyServer {
 public:
  // log: where the log lines go (not closed here).
  PtyServer(const SimOptions& options, std::FILE* log);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Makes the pseudo-terminal and the link, or says why it could not.
  Result<void> setUp();
  const std::string& devicePath() const { return device_; }
  // Serves until a signal or an unplug; returns the exit status.
  int run();

 private:
  int64_t nowMs() const;
  void logLine(const std::string& text);
  void onBytes(const char* data, size_t n);
  void onFrame(const link::CommandScanner::Command& frame);
  void schedule(const Plan& plan);
  void flushOut();
  // True when the device has gone (the loop ends).
  bool fireDue();
  bool tryUnplug();
  void tearDown();
  int lineBaud() const;

  SimOptions options_;
  std::FILE* log_;
  ReaderModel model_;
  FaultSet faults_;
  link::CommandScanner scanner_;
  int64_t start_ = 0;
  int master_ = -1;
  int slave_ = -1;
  int signals_ = -1;
  std::string device_;
  bool linked_ = false;
  std::string out_;  // bytes waiting to be written to the tool
  std::multimap<int64_t, Piece> timers_;  // by due time; equal times keep their order
  int64_t unplugSince_ = -1;
  int64_t lastWriteMs_ = -1;
};

}  // namespace kestrin::sim
