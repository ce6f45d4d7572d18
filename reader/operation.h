// The one-shot reader operation: gate on a found reader, hourglass and
// disabled window, port opened, probe "A00B", command, port closed, then the
// result as lamp, message and tone.
#pragma once

#include <functional>
#include <string>

#include "reader/context.h"

namespace kestrin::reader {

struct Operation {
  std::function<void()> preparation;        // after the gate, before the name message
  std::string nameMessage;                  // shown while the operation runs
  bool repaint = false;                     // paint the name message at once
  int pauseMs = 100;                        // before each probe and each command
  int tries = 3;                            // probe-and-command attempts
  std::function<std::string()> command;     // built anew in each attempt
  // Runs right after the command was answered, before the port is closed.
  // Returning false counts the answer as not given (the attempt is over).
  std::function<bool()> successAction;
  int okRow = 0;
  int errorRow = 0;
};

// The reader-info reply to the probe: verified and exactly
// link::kReaderInfoLength bytes.
bool ProbeReader(link::Link& link);

void ReportSuccess(Context& c, int row);
void ReportFailure(Context& c, int row);

void RunReaderOperation(Context& c, const Operation& op);
// The short form used by the reset: no probe, one command 50 ms after the open.
void RunSingleCommand(Context& c, const std::string& nameMessage, const std::string& command,
                      int okRow, int errorRow);

// Opens port ScanCommNo at ScanBaudRate; on failure tells the operator why in
// the message panel's tooltip.
bool OpenReaderPort(Context& c);

}  // namespace kestrin::reader
