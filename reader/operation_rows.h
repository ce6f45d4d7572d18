// Which catalogue rows the one-shot operations show in the message panel: the
// operation's name while it runs, then its row for success or for failure.
// The operations take their rows from here, and so does whatever checks what
// an operation showed.
#pragma once

#include <array>

#include "core/view.h"

namespace kestrin::reader {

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

}  // namespace kestrin::reader
