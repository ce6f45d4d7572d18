/*
 * The window's state kept in maps for the command line: each query falls back to a default when
 * its control was never set, so a control reads as enabled and a missing caption as empty text.
 */
#include "cli/headless_view.h"

#include <algorithm>

#include "core/scroll_bars.h"

namespace kestrin::cli {

HeadlessView::HeadlessView() {
  // Only the bars of this table exist; position() gives 0 for any other, and setPosition ignores
  // it.
  for (const ScrollBarRange& r : kScrollBarRanges) bars_[r.bar] = {r.min, r.max, r.initial};
}

std::string HeadlessView::caption(Ctl c) const {
  auto it = captions_.find(c);
  return it == captions_.end() ? std::string() : it->second;
}

void HeadlessView::setDetail(Ctl c, const std::string& utf8) { details_[c] = utf8; }

std::string HeadlessView::detail(Ctl c) const {
  auto it = details_.find(c);
  return it == details_.end() ? std::string() : it->second;
}

bool HeadlessView::enabled(Ctl c) const {
  auto it = enabled_.find(c);
  return it == enabled_.end() || it->second;
}

int HeadlessView::position(Ctl bar) const {
  auto it = bars_.find(bar);
  return it == bars_.end() ? 0 : it->second.pos;
}

void HeadlessView::setPosition(Ctl bar, int pos) {
  auto it = bars_.find(bar);
  if (it == bars_.end()) return;
  Bar& b = it->second;
  // On a bar of 0-100, 150 stores 100; if it already held 100, onChanged is not called.
  pos = std::clamp(pos, b.min, b.max);
  if (pos == b.pos) return;
  b.pos = pos;
  if (onChanged) onChanged(bar);
}

Color HeadlessView::color(Ctl shape) const {
  auto it = colors_.find(shape);
  if (it != colors_.end()) return it->second;
  // Until set, the shComm lamp shows red and every other shape white.
  return shape == Ctl::shComm ? Color::Red : Color::White;
}

}  // namespace kestrin::cli
