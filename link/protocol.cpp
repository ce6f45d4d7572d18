/*
 * Implements the protocol helpers: reading a serial parameter text, finding a setting's index,
 * building commands, and composing reply frames from a layout.
 */
#include "link/protocol.h"

#include <charconv>

#include "link/frame.h"

namespace kestrin::link {

std::optional<SerialParameters> ParseSerialParameters(std::string_view text) {
  std::array<std::string_view, 4> f;
  size_t start = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const size_t comma = text.find(',', start);
    // Requires exactly four fields, a comma after each of the first three and none after the
    // fourth, so "19200,e,8" and "19200,e,8,1,x" both fail.
    if ((comma == std::string_view::npos) != (i == f.size() - 1)) return std::nullopt;
    f[i] = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // After the last field, comma is npos and start wraps to 0, but the loop ends before start is
    // used again.
    start = comma + 1;
  }
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  auto number = [](std::string_view s, int* out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  SerialParameters p;
  if (!number(trim(f[0]), &p.baud) || p.baud <= 0) return std::nullopt;
  const std::string_view parity = trim(f[1]);
  if (parity.size() != 1) return std::nullopt;
  // OR with 0x20 lowers an ASCII letter, so "E" reads as 'e'.
  const char c = static_cast<char>(parity[0] | 0x20);
  if (c != 'n' && c != 'e' && c != 'o' && c != 'm' && c != 's') return std::nullopt;
  p.parity = c;
  if (!number(trim(f[2]), &p.dataBits) || p.dataBits < 5 || p.dataBits > 8) return std::nullopt;
  const std::string_view stop = trim(f[3]);
  if (stop == "1") p.stopBits = 1;
  else if (stop == "2") p.stopBits = 2;
  else if (stop == "1.5") p.stopBits = 3;
  else return std::nullopt;
  return p;
}

int BaudSpecIndex(std::string_view text) {
  for (size_t i = 0; i < BaudSpecs.size(); ++i)
    if (text == BaudSpecs[i]) return static_cast<int>(i);
  return -1;
}

// Index 10 gives "A00EA": the mask keeps the low four bits, ByteToHex gives "0A", and only its
// second character is kept.
std::string SpeedCommand(int index) { return kCmdSetSpeed + ByteToHex(index & 0x0F).substr(1, 1); }

std::string RegisterWriteCommand(int reg, int value) {
  return kCmdWriteRegister + ByteToHex(reg) + kRegisterWriteCount + ByteToHex(value);
}

std::string Field(std::string_view text, ReplyField f) { return Field(text, f.pos, f.width); }

std::string ComposeReply(const ReplyLayout& layout, std::initializer_list<FieldValue> values) {
  std::string payload(layout.payload);
  for (const FieldValue& v : values) {
    // Positions are 1-based in the frame, with the LF at 1, so position p is payload index p - 2;
    // the ack letter at 5 lands on index 3, the '_' of "A00_".
    const size_t start = static_cast<size_t>(v.field.pos - 2);
    for (size_t i = 0; i < static_cast<size_t>(v.field.width) && i < v.text.size(); ++i)
      payload[start + i] = v.text[i];
  }
  return ReplyFrame(payload);
}

std::string AckReply(char letter) {
  return ComposeReply(kAckReply, {{kAckLetterField, std::string_view(&letter, 1)}});
}

int HexDigit(char c, bool lowerCaseToo) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (lowerCaseToo && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace kestrin::link
