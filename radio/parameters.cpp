// Register writes, the RSSI level and the exciter IDs: one-shot operations.
#include <algorithm>
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "radio/radio_ops.h"
#include "reader/operation.h"
#include "reader/operation_rows.h"

namespace kestrin::radio {

using reader::Operation;
using reader::Outcome;
using reader::Row;
using reader::RowsOf;

namespace {

std::string Format(const char* fmt, int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// An operation of three tries that shows its rows.
Operation Named(Context& c, const reader::OperationRows& rows, int pauseMs, bool repaint,
                std::function<std::string(Outcome&)> command) {
  Operation op;
  op.nameMessage = Row(c, rows.name);
  op.repaint = repaint;
  op.pauseMs = pauseMs;
  op.tries = 3;
  op.command = std::move(command);
  op.okRow = rows.ok;
  op.errorRow = rows.error;
  return op;
}

// A register write, the value taken from the scroll bar when the command is
// built.
Outcome WriteRegister(Context& c, int reg, Ctl bar, const reader::OperationRows& rows) {
  return reader::RunReaderOperation(c, Named(c, rows, 100, false, [&c, reg, bar](Outcome& o) {
    o.value = c.view.position(bar);
    return link::RegisterWriteCommand(reg, *o.value);
  }));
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

void sbAddrChange(Context& c) { c.view.setCaption(Ctl::pnAddr, Format("%03d", c.view.position(Ctl::sbAddr))); }
void sbFreqChange(Context& c) { c.view.setCaption(Ctl::pnFreq, Format("%03d", c.view.position(Ctl::sbFreq))); }
void sbChannelChange(Context& c) {
  c.view.setCaption(Ctl::pnChannel, Format("%03d", c.view.position(Ctl::sbChannel)));
}
void sbGainLevelChange(Context& c) {
  c.view.setCaption(Ctl::pnGain, Format("%d", c.view.position(Ctl::sbGainLevel)));
}

Outcome btnAddrClick(Context& c) { return WriteRegister(c, link::kRegAddress, Ctl::sbAddr, RowsOf(Ctl::btnAddr)); }
Outcome btnFreqClick(Context& c) { return WriteRegister(c, link::kRegFrequency, Ctl::sbFreq, RowsOf(Ctl::btnFreq)); }
Outcome btnChannelClick(Context& c) {
  return WriteRegister(c, link::kRegChannel, Ctl::sbChannel, RowsOf(Ctl::btnChannel));
}

Outcome btnGainClick(Context& c) {
  // The gain byte is worked out once, before the operation starts.
  const int level = c.view.position(Ctl::sbGainLevel);
  const std::string command = link::RegisterWriteCommand(link::kRegGain, GainByte(level));
  return reader::RunReaderOperation(c, Named(c, RowsOf(Ctl::btnGain), 200, false, [command, level](Outcome& o) {
    o.value = level;
    return command;
  }));
}

void sbRSSIChange(Context& c) { c.view.setCaption(Ctl::pnRSSI, Format("%03d", c.view.position(Ctl::sbRSSI))); }

Outcome btnSetRSSIClick(Context& c) {
  return reader::RunReaderOperation(c, Named(c, RowsOf(Ctl::btnSetRSSI), 200, true, [&c](Outcome& o) {
    o.value = c.view.position(Ctl::sbRSSI);
    return link::kCmdRssi + link::ByteToHex(*o.value);
  }));
}

Outcome btnGetRSSIClick(Context& c) {
  Operation op = Named(c, RowsOf(Ctl::btnGetRSSI), 200, true, [](Outcome&) { return std::string(link::kCmdRssi); });
  // Positions 6-7 hold the level; a reply without two hexadecimal digits
  // there counts as not answered and leaves the level as it was.
  op.successAction = [&c](Outcome& o) {
    const std::string level = link::Field(c.link.ReplyText, link::kRssiField);
    if (level.size() != 2) return false;
    const int hi = link::HexDigit(level[0], true), lo = link::HexDigit(level[1], true);
    if (hi < 0 || lo < 0) return false;
    o.value = std::min(hi * 16 + lo, link::kRssiRange.max);
    c.view.setPosition(Ctl::sbRSSI, *o.value);
    return true;
  };
  return reader::RunReaderOperation(c, op);
}

void sbExciterID1Change(Context& c) {
  c.view.setCaption(Ctl::pnExciterID1, Format("%04d", c.view.position(Ctl::sbExciterID1)));
}
void sbExciterID2Change(Context& c) {
  c.view.setCaption(Ctl::pnExciterID2, Format("%04d", c.view.position(Ctl::sbExciterID2)));
}

Outcome btnSetExciterIDClick(Context& c) {
  // The IDs the panels show, as they are when the command is built.
  return reader::RunReaderOperation(c, Named(c, RowsOf(Ctl::btnSetExciterID), 200, false, [&c](Outcome& o) {
    o.exciter1 = c.view.caption(Ctl::pnExciterID1);
    o.exciter2 = c.view.caption(Ctl::pnExciterID2);
    return link::kCmdExciter + o.exciter1 + o.exciter2;
  }));
}

Outcome btnGetExciterIDClick(Context& c) {
  Operation op =
      Named(c, RowsOf(Ctl::btnGetExciterID), 200, true, [](Outcome&) { return std::string(link::kCmdExciter); });
  // Both IDs must stand before the checksum (a reply of at least 16 bytes);
  // a shorter one counts as not answered and leaves the panels as they were.
  op.successAction = [&c](Outcome& o) {
    const std::string& text = c.link.ReplyText;
    if (c.link.ReplyLength < link::kExciterReplyLength || text.size() < link::kExciterReplyLength) return false;
    o.exciter1 = link::Field(text, link::kExciter1Field);
    o.exciter2 = link::Field(text, link::kExciter2Field);
    c.view.setCaption(Ctl::pnExciterID1, o.exciter1);
    c.view.setCaption(Ctl::pnExciterID2, o.exciter2);
    return true;
  };
  return reader::RunReaderOperation(c, op);
}

}  // namespace kestrin::radio
