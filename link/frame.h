// The wire format, as pure code shared by the tool and the simulated reader.
//
// Transmit frame (tool to reader), for a command text of n bytes:
//   0x09 | command (n bytes) | checksum hi | checksum lo | 0x0D
// The checksum is the XOR of 0x09 and the n command bytes, sent as two
// upper-case hexadecimal characters, high nibble first.
//
// Reply frame (reader to tool), L bytes:
//   0x0A | payload (L-4 bytes) | checksum hi | checksum lo | 0x0D
// The checksum is the XOR of the bytes from the LF to the last payload byte.
// Lower-case checksum characters do not match.
//
// Reply fields are named by 1-based position in the reply text: position 1
// is the LF, position L the CR, L-2 and L-1 the checksum characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::link {

inline constexpr uint8_t kTab = 0x09;
inline constexpr uint8_t kLf = 0x0A;
inline constexpr uint8_t kCr = 0x0D;

// 0x09 XOR the first n bytes (0x09 when n <= 0).
uint8_t XorChecksum(const uint8_t* bytes, int n);
// Two upper-case hexadecimal characters, high nibble first (as "%02X").
std::string ByteToHex(int b);
// The transmit frame of a command; only the first (length mod 256) bytes of
// the command are sent and checksummed.
std::vector<uint8_t> CommandFrame(std::string_view command);
// The checksum of a reply: the XOR of its bytes from the LF to the last
// payload byte (the first n bytes), starting from 0.
uint8_t ReplyChecksum(const uint8_t* bytes, int n);
// True when a reply frame of len bytes carries the right checksum. Frames of
// fewer than 4 bytes are rejected.
bool VerifyFrame(const uint8_t* frame, int len);
// A complete reply frame around a payload (used by the simulated reader).
std::string ReplyFrame(std::string_view payload);
// The signed 32-bit value whose bit pattern the first eight characters give in
// hexadecimal; "0"-"9" and "A"-"F" count, anything else (lower case included)
// counts 0; a shorter text counts as filled up with zeros on the right.
int32_t HexToInt(std::string_view text);
// The field of width w starting at 1-based position p; a start below 1 counts
// as 1, a start beyond the end gives an empty text, a field running past the
// end is cut there.
std::string Field(std::string_view text, int p, int w);
// True when the text holds a byte that would break a frame (TAB, LF or CR).
bool HasFramingByte(std::string_view text);

// Splits a byte stream from the tool into transmit frames: a frame starts at
// TAB and ends at CR. Bytes outside a frame are counted as stray. A frame
// longer than kMaxCommand without its CR is dropped.
class CommandScanner {
 public:
  static constexpr size_t kMaxCommand = 1024;
  struct Command {
    std::string text;     // the command text, without the checksum
    bool checksumOk = false;
    std::string raw;      // the whole frame as received
  };
  // Feeds one byte; returns a command when this byte completed a frame.
  std::optional<Command> feed(uint8_t byte);
  size_t strayBytes() const { return stray_; }

 private:
  bool inFrame_ = false;
  std::string buf_;
  size_t stray_ = 0;
};

}  // namespace kestrin::link
