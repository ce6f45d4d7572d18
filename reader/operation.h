// The window's side of the reader operations: gate on a found reader,
// hourglass and disabled window, the operation's name in the message panel,
// the operation itself (reader/operations.h), then its result as lamp,
// message and tone.
#pragma once

#include <functional>
#include <string>

#include "reader/context.h"
#include "reader/operation_rows.h"
#include "reader/operations.h"
#include "reader/outcome.h"

namespace kestrin::reader {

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

// How the window runs a one-shot operation.
struct WindowOperation {
  const OperationRows& rows;
  std::string nameMessage;             // shown while the operation runs
  bool repaint = false;                // paint the name message at once
  std::function<void()> preparation;   // after the gate, before the name message
  std::function<Outcome(OpContext&)> run;
  // Shows what a successful operation read, before its result is shown.
  std::function<void(const Outcome&)> shown;
};

// The window's one-shot operation: the gate, the name message, the operation
// (a port that does not open told in the message panel's tooltip), then the
// result's lamp, row and tone. The outcome carries the row shown at the end.
Outcome RunInWindow(Context& c, const WindowOperation& op);

// Adds a line to the message panel's tooltip while tag reading runs (the
// reading's own note stays), or sets it otherwise.
void NoteDetail(Context& c, const std::string& line);

}  // namespace kestrin::reader
