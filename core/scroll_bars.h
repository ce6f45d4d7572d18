// The ranges and starting positions of the window's scroll bars. The window's
// design (shell/frm_module.ui) states them for the screen; every other front
// end and the test window take them from here, and the window's test holds the
// two together.
#pragma once

#include <array>

#include "core/view.h"

namespace kestrin {

struct ScrollBarRange {
  Ctl bar;
  int min, max, initial;
};

inline constexpr std::array<ScrollBarRange, 8> kScrollBarRanges = {{
    {Ctl::sbID, 1, 99, 1},
    {Ctl::sbRSSI, 0, 250, 0},
    {Ctl::sbExciterID1, 0, 9999, 10},
    {Ctl::sbExciterID2, 0, 9999, 10},
    {Ctl::sbGainLevel, 1, 7, 7},
    {Ctl::sbAddr, 0, 255, 49},
    {Ctl::sbFreq, 0, 255, 59},
    {Ctl::sbChannel, 0, 255, 0},
}};

// The range of a scroll bar; nullptr for a control that is none.
constexpr const ScrollBarRange* FindScrollBar(Ctl bar) {
  for (const ScrollBarRange& r : kScrollBarRanges)
    if (r.bar == bar) return &r;
  return nullptr;
}

}  // namespace kestrin
