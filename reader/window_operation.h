// How the window runs a reader operation: which catalogue rows it shows in the
// message panel, the gate on a found reader, the hourglass and disabled
// window, the operation's name in the message panel, the operation itself
// (reader/operations.h), then its result as lamp, message and tone.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "reader/operations.h"
#include "reader/outcome.h"
#include "reader/window_context.h"

namespace kestrin::reader {

// Which catalogue rows a one-shot operation shows in the message panel: the
// operation's name while it runs, then its row for success or for failure.
// The handlers take their rows from here, and so does whatever checks what an
// operation showed.
struct OperationRows {
  Ctl button;  // the button that starts the operation
  int name;
  int ok;
  int error;
};

// Shown by any operation started before a scan found the reader ("Start Scan
// Reader!").
inline constexpr int kNoReaderRow = 1;

inline constexpr std::array<OperationRows, 12> kOperationRows = {{
    {Ctl::btnID, 25, 26, 27},
    {Ctl::btnBaudRate, 31, 32, 33},
    {Ctl::btnReset, 64, 65, 66},
    {Ctl::btnFactory, 37, 38, 39},
    {Ctl::btnAddr, 55, 56, 57},
    {Ctl::btnFreq, 58, 59, 60},
    {Ctl::btnChannel, 61, 62, 63},
    {Ctl::btnGain, 52, 53, 54},
    {Ctl::btnSetRSSI, 67, 68, 69},
    {Ctl::btnGetRSSI, 70, 71, 72},
    {Ctl::btnSetExciterID, 43, 44, 45},
    {Ctl::btnGetExciterID, 46, 47, 48},
}};

// The rows of the operation a button starts (at compile time: a button that
// starts none of these does not compile).
consteval const OperationRows& RowsOf(Ctl button) {
  for (const OperationRows& r : kOperationRows)
    if (r.button == button) return r;
  throw "not a one-shot operation";
}

// What a window's handler returns: its operation's outcome, and the catalogue
// row the message panel showed at the end (0: none).
struct ShownOutcome : Outcome {
  int row = 0;
};

void ReportSuccess(Context& c, int row);
void ReportFailure(Context& c, int row);

// The gate of every operation but the scan: before a scan has found the
// reader, the message panel says so with the failure tone, and the operation
// does not run; the outcome says no reader. `lamp`: the status lamp turns red
// too. Nothing when a reader was found.
std::optional<ShownOutcome> RefusedBeforeScan(Context& c, bool lamp);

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
// result's lamp, row and tone.
ShownOutcome RunInWindow(Context& c, const WindowOperation& op);

// Adds a line to the message panel's tooltip while tag reading runs (the
// reading's own note stays), or sets it otherwise.
void NoteDetail(Context& c, const std::string& line);

}  // namespace kestrin::reader
