// The window's handlers of the radio parameters: register writes (address,
// frequency, channel, gain), the RSSI level and the exciter IDs.
#include <cstdio>

#include "radio/window_handlers.h"
#include "reader/window_operation.h"

namespace kestrin::radio {

using reader::OperationRows;
using reader::Row;
using reader::RowsOf;

namespace {

// snprintf cuts the text to 31 characters, and the formats used in this file stay well inside
// that.
std::string Format(const char* fmt, int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// The window's one-shot operation of the button's rows.
ShownOutcome InWindow(Context& c, const OperationRows& rows, bool repaint,
                      std::function<Outcome(OpContext&)> run, std::function<void(const Outcome&)> shown = {}) {
  // The name-message row is looked up in the current language at the click. `shown` stays empty
  // unless a handler passes one, so such a button shows nothing beyond the success or failure
  // report.
  return reader::RunInWindow(c, {rows, Row(c, rows.name), repaint, {}, std::move(run), std::move(shown)});
}

}  // namespace

// A bar position of 7 shows as 007. The gain level below is shown without padding.
void sbAddrChange(Context& c) { c.view.setCaption(Ctl::pnAddr, Format("%03d", c.view.position(Ctl::sbAddr))); }
void sbFreqChange(Context& c) { c.view.setCaption(Ctl::pnFreq, Format("%03d", c.view.position(Ctl::sbFreq))); }
void sbChannelChange(Context& c) {
  c.view.setCaption(Ctl::pnChannel, Format("%03d", c.view.position(Ctl::sbChannel)));
}
void sbGainLevelChange(Context& c) {
  c.view.setCaption(Ctl::pnGain, Format("%d", c.view.position(Ctl::sbGainLevel)));
}

// The bar position is read at the click and captured by value, so the operation writes the value
// shown at that moment.
ShownOutcome btnAddrClick(Context& c) {
  const int value = c.view.position(Ctl::sbAddr);
  return InWindow(c, RowsOf(Ctl::btnAddr), false, [value](OpContext& o) { return WriteAddress(o, value); });
}
ShownOutcome btnFreqClick(Context& c) {
  const int value = c.view.position(Ctl::sbFreq);
  return InWindow(c, RowsOf(Ctl::btnFreq), false, [value](OpContext& o) { return WriteFrequency(o, value); });
}
ShownOutcome btnChannelClick(Context& c) {
  const int value = c.view.position(Ctl::sbChannel);
  return InWindow(c, RowsOf(Ctl::btnChannel), false, [value](OpContext& o) { return WriteChannel(o, value); });
}
// The raw level is passed as it stands, and WriteGain turns it into the gain byte.
ShownOutcome btnGainClick(Context& c) {
  const int level = c.view.position(Ctl::sbGainLevel);
  return InWindow(c, RowsOf(Ctl::btnGain), false, [level](OpContext& o) { return WriteGain(o, level); });
}

void sbRSSIChange(Context& c) { c.view.setCaption(Ctl::pnRSSI, Format("%03d", c.view.position(Ctl::sbRSSI))); }

// With repaint set to true, RunInWindow services events after setting the name message, so the
// panel is painted before the exchange starts.
ShownOutcome btnSetRSSIClick(Context& c) {
  const int level = c.view.position(Ctl::sbRSSI);
  return InWindow(c, RowsOf(Ctl::btnSetRSSI), true, [level](OpContext& o) { return SetRssiLevel(o, level); });
}

// RunInWindow calls `shown` only for an ok outcome, so the bar moves only after a successful read.
ShownOutcome btnGetRSSIClick(Context& c) {
  // The level read moves the bar; a failure leaves it as it was.
  return InWindow(c, RowsOf(Ctl::btnGetRSSI), true, GetRssiLevel,
                  [&c](const Outcome& o) { c.view.setPosition(Ctl::sbRSSI, *o.value); });
}

void sbExciterID1Change(Context& c) {
  c.view.setCaption(Ctl::pnExciterID1, Format("%04d", c.view.position(Ctl::sbExciterID1)));
}
void sbExciterID2Change(Context& c) {
  c.view.setCaption(Ctl::pnExciterID2, Format("%04d", c.view.position(Ctl::sbExciterID2)));
}

// The panels' captions are sent as the text IDs. The bar handlers fill them with four zero-padded
// digits, and the get handler fills them with the IDs read.
ShownOutcome btnSetExciterIDClick(Context& c) {
  // The IDs the panels show.
  const std::string id1 = c.view.caption(Ctl::pnExciterID1), id2 = c.view.caption(Ctl::pnExciterID2);
  return InWindow(c, RowsOf(Ctl::btnSetExciterID), false,
                  [id1, id2](OpContext& o) { return SetExciterIds(o, id1, id2); });
}

ShownOutcome btnGetExciterIDClick(Context& c) {
  // The IDs read go to the panels; a failure leaves them as they were.
  return InWindow(c, RowsOf(Ctl::btnGetExciterID), true, GetExciterIds, [&c](const Outcome& o) {
    c.view.setCaption(Ctl::pnExciterID1, o.exciter1);
    c.view.setCaption(Ctl::pnExciterID2, o.exciter2);
  });
}

}  // namespace kestrin::radio
