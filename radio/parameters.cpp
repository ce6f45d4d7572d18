// Register writes, the RSSI level and the exciter IDs: the operations and the
// window's handlers.
#include <algorithm>
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "radio/radio_ops.h"
#include "reader/operation.h"

namespace kestrin::radio {

using reader::Exchange;
using reader::OperationRows;
using reader::Row;
using reader::RowsOf;
using reader::RunExchange;
using reader::Where;

namespace {

std::string Format(const char* fmt, int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// An exchange of the radio parameters: three tries, the given pause.
Exchange Sending(int pauseMs, std::string command) {
  Exchange e;
  e.pauseMs = pauseMs;
  e.command = [command = std::move(command)](link::Link&) { return command; };
  return e;
}

Outcome WriteRegister(OpContext& c, int reg, int value) {
  Outcome o = Where(c);
  o.value = value;
  return RunExchange(c, Sending(reader::kSettingPauseMs, link::RegisterWriteCommand(reg, value)), std::move(o));
}

}  // namespace

uint8_t GainByte(int level) {
  // Bits 7-6, 5-3 and 2-0 of each level.
  static constexpr int kFields[7][3] = {{0, 7, 0}, {0, 7, 7}, {2, 7, 7}, {0, 3, 7},
                                        {3, 3, 7}, {2, 0, 7}, {3, 0, 7}};
  level = std::clamp(level, link::kGainRange.min, link::kGainRange.max);
  const int* f = kFields[level - 1];
  return static_cast<uint8_t>(64 * f[0] + 8 * f[1] + f[2]);
}

Outcome WriteAddress(OpContext& c, int value) { return WriteRegister(c, link::kRegAddress, value); }
Outcome WriteFrequency(OpContext& c, int value) { return WriteRegister(c, link::kRegFrequency, value); }
Outcome WriteChannel(OpContext& c, int value) { return WriteRegister(c, link::kRegChannel, value); }

Outcome WriteGain(OpContext& c, int level) {
  Outcome o = Where(c);
  o.value = level;
  return RunExchange(c, Sending(reader::kRadioPauseMs, link::RegisterWriteCommand(link::kRegGain, GainByte(level))),
                     std::move(o));
}

Outcome SetRssiLevel(OpContext& c, int level) {
  Outcome o = Where(c);
  o.value = level;
  return RunExchange(c, Sending(reader::kRadioPauseMs, link::kCmdRssi + link::ByteToHex(level)), std::move(o));
}

Outcome GetRssiLevel(OpContext& c) {
  Exchange e = Sending(reader::kRadioPauseMs, link::kCmdRssi);
  // Positions 6-7 hold the level; a reply without two hexadecimal digits
  // there counts as wrong.
  e.check = [](link::Link& l, Outcome& o) {
    const std::string level = link::Field(l.ReplyText, link::kRssiField);
    if (level.size() != 2) return false;
    const int hi = link::HexDigit(level[0], true), lo = link::HexDigit(level[1], true);
    if (hi < 0 || lo < 0) return false;
    o.value = std::min(hi * 16 + lo, link::kRssiRange.max);
    return true;
  };
  return RunExchange(c, e, Where(c));
}

Outcome SetExciterIds(OpContext& c, const std::string& id1, const std::string& id2) {
  Outcome o = Where(c);
  o.exciter1 = id1;
  o.exciter2 = id2;
  return RunExchange(c, Sending(reader::kRadioPauseMs, link::kCmdExciter + id1 + id2), std::move(o));
}

Outcome SetExciterIds(OpContext& c, int id1, int id2) {
  return SetExciterIds(c, Format("%04d", id1), Format("%04d", id2));
}

Outcome GetExciterIds(OpContext& c) {
  Exchange e = Sending(reader::kRadioPauseMs, link::kCmdExciter);
  // Both IDs must stand before the checksum (a reply of at least 16 bytes);
  // a shorter one counts as wrong.
  e.check = [](link::Link& l, Outcome& o) {
    const std::string& text = l.ReplyText;
    if (l.ReplyLength < link::kExciterReplyLength || text.size() < link::kExciterReplyLength) return false;
    o.exciter1 = link::Field(text, link::kExciter1Field);
    o.exciter2 = link::Field(text, link::kExciter2Field);
    return true;
  };
  return RunExchange(c, e, Where(c));
}

// The window's handlers.

namespace {

// The window's one-shot operation of the button's rows.
Outcome InWindow(Context& c, const OperationRows& rows, bool repaint,
                 std::function<Outcome(OpContext&)> run, std::function<void(const Outcome&)> shown = {}) {
  return reader::RunInWindow(c, {rows, Row(c, rows.name), repaint, {}, std::move(run), std::move(shown)});
}

}  // namespace

void sbAddrChange(Context& c) { c.view.setCaption(Ctl::pnAddr, Format("%03d", c.view.position(Ctl::sbAddr))); }
void sbFreqChange(Context& c) { c.view.setCaption(Ctl::pnFreq, Format("%03d", c.view.position(Ctl::sbFreq))); }
void sbChannelChange(Context& c) {
  c.view.setCaption(Ctl::pnChannel, Format("%03d", c.view.position(Ctl::sbChannel)));
}
void sbGainLevelChange(Context& c) {
  c.view.setCaption(Ctl::pnGain, Format("%d", c.view.position(Ctl::sbGainLevel)));
}

Outcome btnAddrClick(Context& c) {
  const int value = c.view.position(Ctl::sbAddr);
  return InWindow(c, RowsOf(Ctl::btnAddr), false, [value](OpContext& o) { return WriteAddress(o, value); });
}
Outcome btnFreqClick(Context& c) {
  const int value = c.view.position(Ctl::sbFreq);
  return InWindow(c, RowsOf(Ctl::btnFreq), false, [value](OpContext& o) { return WriteFrequency(o, value); });
}
Outcome btnChannelClick(Context& c) {
  const int value = c.view.position(Ctl::sbChannel);
  return InWindow(c, RowsOf(Ctl::btnChannel), false, [value](OpContext& o) { return WriteChannel(o, value); });
}
Outcome btnGainClick(Context& c) {
  const int level = c.view.position(Ctl::sbGainLevel);
  return InWindow(c, RowsOf(Ctl::btnGain), false, [level](OpContext& o) { return WriteGain(o, level); });
}

void sbRSSIChange(Context& c) { c.view.setCaption(Ctl::pnRSSI, Format("%03d", c.view.position(Ctl::sbRSSI))); }

Outcome btnSetRSSIClick(Context& c) {
  const int level = c.view.position(Ctl::sbRSSI);
  return InWindow(c, RowsOf(Ctl::btnSetRSSI), true, [level](OpContext& o) { return SetRssiLevel(o, level); });
}

Outcome btnGetRSSIClick(Context& c) {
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

Outcome btnSetExciterIDClick(Context& c) {
  // The IDs the panels show.
  const std::string id1 = c.view.caption(Ctl::pnExciterID1), id2 = c.view.caption(Ctl::pnExciterID2);
  return InWindow(c, RowsOf(Ctl::btnSetExciterID), false,
                  [id1, id2](OpContext& o) { return SetExciterIds(o, id1, id2); });
}

Outcome btnGetExciterIDClick(Context& c) {
  // The IDs read go to the panels; a failure leaves them as they were.
  return InWindow(c, RowsOf(Ctl::btnGetExciterID), true, GetExciterIds, [&c](const Outcome& o) {
    c.view.setCaption(Ctl::pnExciterID1, o.exciter1);
    c.view.setCaption(Ctl::pnExciterID2, o.exciter2);
  });
}

}  // namespace kestrin::radio
