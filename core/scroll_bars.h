// The ranges and starting positions of the window's scroll bars. The ranges
// are the reader's (link/protocol.h). The window's design
// (shell/frm_module.ui) states them for the screen; every other front end and
// the test window take them from here, and the window's test holds the two
// together.
#pragma once

#include <array>

#include "core/view.h"
#include "link/protocol.h"

namespace kestrin {

struct ScrollBarRange {
  Ctl bar;
  int min, max, initial;
};

inline constexpr std::array<ScrollBarRange, 8> kScrollBarRanges = {{
    {Ctl::sbID, link::kReaderIdRange.min, link::kReaderIdRange.max, 1},
    {Ctl::sbRSSI, link::kRssiRange.min, link::kRssiRange.max, 0},
    {Ctl::sbExciterID1, link::kExciterIdRange.min, link::kExciterIdRange.max, 10},
    {Ctl::sbExciterID2, link::kExciterIdRange.min, link::kExciterIdRange.max, 10},
    {Ctl::sbGainLevel, link::kGainRange.min, link::kGainRange.max, 7},
    {Ctl::sbAddr, link::kRegisterRange.min, link::kRegisterRange.max, 49},
    {Ctl::sbFreq, link::kRegisterRange.min, link::kRegisterRange.max, 59},
    {Ctl::sbChannel, link::kRegisterRange.min, link::kRegisterRange.max, 0},
}};

// The range of a scroll bar; nullptr for a control that is none.
constexpr const ScrollBarRange* FindScrollBar(Ctl bar) {
  for (const ScrollBarRange& r : kScrollBarRanges)
    if (r.bar == bar) return &r;
  return nullptr;
}

}  // namespace kestrin
