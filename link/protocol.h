// The reader's command protocol, stated once for the tool, the simulated
// reader and the tests: the serial settings, the command texts, the reply
// lengths and field positions, the registers, and hexadecimal digits.
//
// Reply fields are named by 1-based position in the reply frame (position 1
// is the LF), as link/frame.h describes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::link {

// ---- Serial settings ---------------------------------------------------------

// The reader's twelve serial settings, in sweep order; a speed index is both a
// position in this table and the digit of the set-speed command.
struct SerialSetting {
  const char* text;
  int baud;
  char parity;
};
inline constexpr std::array<SerialSetting, 12> kSerialSettings = {{
    {"4800,n,8,1", 4800, 'n'},     {"4800,e,8,1", 4800, 'e'},     {"9600,n,8,1", 9600, 'n'},
    {"9600,e,8,1", 9600, 'e'},     {"19200,n,8,1", 19200, 'n'},   {"19200,e,8,1", 19200, 'e'},
    {"38400,n,8,1", 38400, 'n'},   {"38400,e,8,1", 38400, 'e'},   {"57600,n,8,1", 57600, 'n'},
    {"57600,e,8,1", 57600, 'e'},   {"115200,n,8,1", 115200, 'n'}, {"115200,e,8,1", 115200, 'e'},
}};
// Their texts alone.
inline constexpr std::array<const char*, 12> BaudSpecs = [] {
  std::array<const char*, 12> texts{};
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = kSerialSettings[i].text;
  return texts;
}();
inline constexpr int kDefaultBaudRateNo = 5;
inline constexpr const char* kDefaultBaudRate = "19200,e,8,1";

// A serial parameter text such as "19200,e,8,1", read.
struct SerialParameters {
  int baud = 0;
  char parity = 'n';  // n, e, o, m or s (lower case)
  int dataBits = 8;   // 5 to 8
  int stopBits = 1;   // 1, 2, or 3 for one and a half
};
// Nothing when the text is not of that form.
std::optional<SerialParameters> ParseSerialParameters(std::string_view text);
// The index of one of the twelve texts, or -1.
int BaudSpecIndex(std::string_view text);

// ---- Commands ------------------------------------------------------------------

inline constexpr const char* kCmdReaderInfo = "A00B";   // reply: kReaderInfoLength
inline constexpr const char* kCmdVersion = "A00V";      // reply: kVersionLength
inline constexpr const char* kCmdSetId = "A00C";        // + serial number (8) + ID (2)
inline constexpr const char* kCmdSetSpeed = "A00E";     // + the speed index as one hex digit
inline constexpr const char* kCmdReset = "A00HR";
inline constexpr const char* kCmdFactory = "A00X5A";
inline constexpr const char* kCmdTagRead = "A00F";      // reply: kTagReplyLength
inline constexpr const char* kCmdWriteRegister = "A00W";  // + register, "01", value (hex each)
inline constexpr const char* kCmdRssi = "A00O";         // + level (hex) to set; alone to read
inline constexpr const char* kCmdExciter = "A00P";      // + ID1 (4) + ID2 (4) to set; alone to read

// The registers of the register write.
inline constexpr int kRegAddress = 0x06;
inline constexpr int kRegFrequency = 0x0F;
inline constexpr int kRegChannel = 0x0B;
inline constexpr int kRegGain = 0x1C;

// "A00E" and the index as one upper-case hexadecimal digit.
std::string SpeedCommand(int index);
// "A00W", the register, "01" and the value, each as two upper-case
// hexadecimal characters.
std::string RegisterWriteCommand(int reg, int value);

// ---- Replies -------------------------------------------------------------------

struct ReplyField {
  int pos;    // 1-based position in the reply frame
  int width;
};

inline constexpr int kAckLength = 8;
inline constexpr int kReaderInfoLength = 16;
inline constexpr int kVersionLength = 16;
inline constexpr int kTagReplyLength = 17;
inline constexpr int kRssiReplyLength = 10;
inline constexpr int kExciterReplyLength = 16;

inline constexpr ReplyField kReaderIdField{3, 2};    // reader info
inline constexpr ReplyField kSerialField{6, 8};      // reader info
inline constexpr ReplyField kVersionField{6, 8};     // version
inline constexpr ReplyField kTagField{7, 8};         // tag read
inline constexpr ReplyField kRssiField{6, 2};        // RSSI level
inline constexpr ReplyField kExciter1Field{6, 4};    // exciter IDs
inline constexpr ReplyField kExciter2Field{10, 4};

// The reply's field (link/frame.h Field).
std::string Field(std::string_view text, ReplyField f);

// ---- Hexadecimal digits -----------------------------------------------------------

// 0-15 for "0"-"9" and "A"-"F" (and "a"-"f" when lower case counts), else -1.
int HexDigit(char c, bool lowerCaseToo = false);

}  // namespace kestrin::link
