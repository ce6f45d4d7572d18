// Register writes, the RSSI level and the exciter IDs.
#include <algorithm>
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "radio/operations.h"

namespace kestrin::radio {

using reader::Exchange;
using reader::RunExchange;
using reader::Where;

namespace {

// An exchange of the radio parameters: three tries, the given pause.
Exchange Sending(int pauseMs, std::string command) {
  // Only the pause is set here, and every other Exchange member keeps its default. The command is
  // copied into the lambda, which ignores the link it is given and returns that same text each
  // time.
  Exchange e;
  e.pauseMs = pauseMs;
  e.command = [command = std::move(command)](link::Link&) { return command; };
  return e;
}

// The value written goes into the outcome before the exchange, and that outcome is handed to
// RunExchange, which returns the final one.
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
  // A level outside link::kGainRange is first clamped to it, so the row picked by level - 1 stays
  // inside the seven rows. The row's three fields are then packed at weights 64, 8 and 1.
  level = std::clamp(level, link::kGainRange.min, link::kGainRange.max);
  const int* f = kFields[level - 1];
  return static_cast<uint8_t>(64 * f[0] + 8 * f[1] + f[2]);
}

Outcome WriteAddress(OpContext& c, int value) { return WriteRegister(c, link::kRegAddress, value); }
Outcome WriteFrequency(OpContext& c, int value) { return WriteRegister(c, link::kRegFrequency, value); }
Outcome WriteChannel(OpContext& c, int value) { return WriteRegister(c, link::kRegChannel, value); }

// The outcome keeps the level, not the gain byte sent. This write uses kRadioPauseMs, while the
// other register writes use kSettingPauseMs.
Outcome WriteGain(OpContext& c, int level) {
  Outcome o = Where(c);
  o.value = level;
  return RunExchange(c, Sending(reader::kRadioPauseMs, link::RegisterWriteCommand(link::kRegGain, GainByte(level))),
                     std::move(o));
}

Outcome SetRssiLevel(OpContext& c, int level) {
  Outcome o = Where(c);
  o.value = level;
  // The set command is kCmdRssi followed by the level as link::ByteToHex renders it. The bare
  // kCmdRssi, sent by GetRssiLevel, is the query.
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
    // For example, digits F and F give 15 * 16 + 15 = 255, which is cut to kRssiRange.max.
    o.value = std::min(hi * 16 + lo, link::kRssiRange.max);
    return true;
  };
  return RunExchange(c, e, Where(c));
}

Outcome SetExciterIds(OpContext& c, const std::string& id1, const std::string& id2) {
  Outcome o = Where(c);
  o.exciter1 = id1;
  o.exciter2 = id2;
  // The IDs go out exactly as given, appended one after the other to kCmdExciter.
  return RunExchange(c, Sending(reader::kRadioPauseMs, link::kCmdExciter + id1 + id2), std::move(o));
}

Outcome SetExciterIds(OpContext& c, int id1, int id2) {
  char id1Text[16], id2Text[16];
  // Each number is zero-padded to four digits, so 42 becomes 0042.
  std::snprintf(id1Text, sizeof id1Text, "%04d", id1);
  std::snprintf(id2Text, sizeof id2Text, "%04d", id2);
  return SetExciterIds(c, id1Text, id2Text);
}

Outcome GetExciterIds(OpContext& c) {
  Exchange e = Sending(reader::kRadioPauseMs, link::kCmdExciter);
  // Both IDs must stand before the checksum (a reply of at least 16 bytes);
  // a shorter one counts as wrong.
  e.check = [](link::Link& l, Outcome& o) {
    const std::string& text = l.ReplyText;
    // Both the reported reply length and the stored text must reach kExciterReplyLength before
    // either field is taken.
    if (l.ReplyLength < link::kExciterReplyLength || text.size() < link::kExciterReplyLength) return false;
    o.exciter1 = link::Field(text, link::kExciter1Field);
    o.exciter2 = link::Field(text, link::kExciter2Field);
    return true;
  };
  return RunExchange(c, e, Where(c));
}

}  // namespace kestrin::radio
