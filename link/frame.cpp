/*
 * Builds and checks the frames described in frame.h. CommandScanner splits an incoming command
 * stream as a small state machine that keeps the open frame in buf_ between feed calls.
 */
#include "link/frame.h"

#include "link/protocol.h"
#include "text/text.h"

namespace kestrin::link {

uint8_t XorChecksum(const uint8_t* bytes, int n) {
  // Seeding with 0x09 puts the TAB into the sum. For command "A" (0x41) the checksum is 0x48, so
  // the frame is 09 41 34 38 0D.
  uint8_t c = kTab;
  for (int i = 0; i < n; ++i) c ^= bytes[i];
  return c;
}

std::string ByteToHex(int b) { return HexByte(static_cast<uint8_t>(b & 0xFF)); }

std::vector<uint8_t> CommandFrame(std::string_view command) {
  // Commands of 256 bytes or more are cut: a 300-byte command sends and sums only its first 44
  // bytes.
  const int n = static_cast<int>(command.size() % 256);
  const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
  const std::string hex = ByteToHex(XorChecksum(bytes, n));
  std::vector<uint8_t> frame;
  frame.reserve(static_cast<size_t>(n) + 4);
  frame.push_back(kTab);
  frame.insert(frame.end(), bytes, bytes + n);
  frame.push_back(static_cast<uint8_t>(hex[0]));
  frame.push_back(static_cast<uint8_t>(hex[1]));
  frame.push_back(kCr);
  return frame;
}

uint8_t ReplyChecksum(const uint8_t* bytes, int n) {
  uint8_t x = 0;
  for (int i = 0; i < n; ++i) x ^= bytes[i];
  return x;
}

bool VerifyFrame(const uint8_t* frame, int len) {
  if (len < 4) return false;
  // The first len-3 bytes are the LF and the payload. For LF "OK" the sum is 0x0A^0x4F^0x4B =
  // 0x0E, so bytes len-3 and len-2 must be "0E".
  const std::string hex = ByteToHex(ReplyChecksum(frame, len - 3));
  return frame[len - 3] == static_cast<uint8_t>(hex[0]) &&
         frame[len - 2] == static_cast<uint8_t>(hex[1]);
}

std::string ReplyFrame(std::string_view payload) {
  std::string frame(1, static_cast<char>(kLf));
  frame.append(payload);
  // Sums the LF and the payload, the same span VerifyFrame checks.
  frame += ByteToHex(
      ReplyChecksum(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size())));
  frame.push_back(static_cast<char>(kCr));
  return frame;
}

int32_t HexToInt(std::string_view text) {
  uint32_t result = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint32_t digit = 0;
    if (i < text.size()) {
      const int d = HexDigit(text[i]);
      if (d >= 0) digit = static_cast<uint32_t>(d);
    }
    // There are always eight digit places: "1A" gives 0x1A000000, and "FFFFFFFF" gives -1 after
    // the signed cast.
    result = result * 16 + digit;
  }
  return static_cast<int32_t>(result);
}

std::string Field(std::string_view text, int p, int w) {
  if (p < 1) p = 1;
  if (w <= 0 || static_cast<size_t>(p) > text.size()) return {};
  // substr clamps the width at the end: Field("ABCDE", 4, 5) is "DE".
  return std::string(text.substr(static_cast<size_t>(p - 1), static_cast<size_t>(w)));
}

bool HasFramingByte(std::string_view text) {
  return text.find_first_of(std::string_view("\t\n\r", 3)) != std::string_view::npos;
}

std::optional<CommandScanner::Command> CommandScanner::feed(uint8_t byte) {
  if (byte == kTab) {
    // A TAB inside an open frame restarts it, and the bytes of the dropped partial frame count as
    // stray.
    if (inFrame_) stray_ += buf_.size();
    inFrame_ = true;
    buf_.assign(1, static_cast<char>(byte));
    return std::nullopt;
  }
  if (!inFrame_) {
    ++stray_;
    return std::nullopt;
  }
  buf_.push_back(static_cast<char>(byte));
  if (byte == kCr) {
    inFrame_ = false;
    Command cmd;
    cmd.raw = buf_;
    buf_.clear();
    // A frame this short comes back with empty text and checksumOk false.
    if (cmd.raw.size() < 4) return cmd;  // TAB, at most one char, CR: no checksum
    cmd.text = cmd.raw.substr(1, cmd.raw.size() - 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(cmd.text.data());
    const std::string hex = ByteToHex(XorChecksum(bytes, static_cast<int>(cmd.text.size())));
    // Compares the two characters before the CR with the expected hex. "\t09\r" is a valid empty
    // command, since an empty text sums to 0x09.
    cmd.checksumOk = cmd.raw.compare(cmd.raw.size() - 3, 2, hex) == 0;
    return cmd;
  }
  // This check runs after the CR test. A frame is dropped once its buffer, TAB included, exceeds
  // kMaxCommand bytes without a CR; its bytes count as stray, and the scanner waits for the next
  // TAB.
  if (buf_.size() > kMaxCommand) {
    stray_ += buf_.size();
    buf_.clear();
    inFrame_ = false;
  }
  return std::nullopt;
}

}  // namespace kestrin::link
