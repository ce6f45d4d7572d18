// The one-shot reader operation: gate on a found reader, hourglass and
// disabled window, port opened, probe "A00B", command, port closed, then the
// result as lamp, message and tone.
#pragma once

#include <functional>
#include <string>

#include "reader/context.h"
#include "reader/outcome.h"

namespace kestrin::reader {

struct Operation {
  std::function<void()> preparation;        // after the gate, before the name message
  std::string nameMessage;                  // shown while the operation runs
  bool repaint = false;                     // paint the name message at once
  int pauseMs = 100;                        // before each probe and each command
  int tries = 3;                            // probe-and-command attempts
  // Built anew in each attempt; notes in the outcome the values it writes.
  // Also built once before the port opens, so that a failed operation's
  // outcome carries the values it was to write.
  std::function<std::string(Outcome&)> command;
  // Runs right after the command was answered, before the port is closed,
  // and notes in the outcome what it read. Returning false counts the reply
  // as wrong (the attempt is over).
  std::function<bool(Outcome&)> successAction;
  int okRow = 0;
  int errorRow = 0;
};

// The reader-info reply to the probe: verified and exactly
// link::kReaderInfoLength bytes.
bool ProbeReader(link::Link& link);

void ReportSuccess(Context& c, int row);
void ReportFailure(Context& c, int row);

// Puts the front end into an operation's state and takes it out again on
// every way out of the operation, an exception included: the window enabled,
// the busy lamp stopped, the default cursor, and the port closed when the
// operation opened it and still holds it.
class OperationScope {
 public:
  enum Mode {
    Disabled,  // hourglass, window disabled (the one-shot operations)
    Busy,      // hourglass, busy state (the scan)
  };
  OperationScope(Context& c, Mode mode);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  // Busy mode: ends the busy state now (before the result's lamp is set).
  void endBusy();

 private:
  Context& c_;
  Mode mode_;
  bool busy_ = false;
  bool portWasOpen_;
};

Outcome RunReaderOperation(Context& c, const Operation& op);
// The short form used by the reset: no probe, one command 50 ms after the open.
Outcome RunSingleCommand(Context& c, const std::string& nameMessage, const std::string& command,
                         int okRow, int errorRow);

// The outcome's port, device and serial setting: those in use now.
Outcome Where(const Context& c);

// Opens port ScanCommNo at ScanBaudRate; on failure tells the operator why in
// the message panel's tooltip and notes it in the outcome.
bool OpenReaderPort(Context& c, Outcome& outcome);

// Adds a line to the message panel's tooltip while tag reading runs (the
// reading's own note stays), or sets it otherwise.
void NoteDetail(Context& c, const std::string& line);

}  // namespace kestrin::reader
