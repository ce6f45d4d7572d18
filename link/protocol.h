// The reader's command protocol, stated once for the tool, the simulated
// reader and the tests: the serial settings, the settings' ranges and factory
// values, the command texts, the reply layouts and field positions, the
// registers, and hexadecimal digits.
//
// Reply fields are named by 1-based position in the reply frame (position 1
// is the LF), as link/frame.h describes.
#pragma once

#include <array>
#include <initializer_list>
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
// The serial setting a reader has from the factory, and so the one the tool
// uses until a scan finds another.
inline constexpr int kDefaultBaudRateNo = 5;
inline constexpr const char* kDefaultBaudRate = kSerialSettings[kDefaultBaudRateNo].text;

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

// ---- The reader's settings ------------------------------------------------------

// The values each setting takes, both ends included.
struct ValueRange {
  int min, max;
};
inline constexpr ValueRange kReaderIdRange{1, 99};
inline constexpr ValueRange kSpeedIndexRange{0, static_cast<int>(kSerialSettings.size()) - 1};
inline constexpr ValueRange kGainRange{1, 7};
inline constexpr ValueRange kRegisterRange{0, 255};  // address, frequency and channel
inline constexpr ValueRange kRssiRange{0, 250};
inline constexpr ValueRange kExciterIdRange{0, 9999};

// What the factory default ("A00X5A") gives the reader; its serial setting is
// kDefaultBaudRateNo.
inline constexpr int kFactoryReaderId = 1;        // sent as "01"
inline constexpr int kFactoryAddress = 49;
inline constexpr int kFactoryFrequency = 59;
inline constexpr int kFactoryChannel = 0;
inline constexpr int kFactoryGainRegister = 0xC7;  // gain level 7
inline constexpr int kFactoryRssi = 0;
inline constexpr const char* kFactoryExciterId = "0000";  // both IDs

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
// Between the register and the value of a register write.
inline constexpr const char* kRegisterWriteCount = "01";
// The letter that names a command (and its acknowledgement): after "A00".
inline constexpr size_t kCommandLetterAt = 3;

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

// A reply's layout: its payload (positions 2 to L - 3) with the characters
// the reader always sends there, and '_' where its fields go.
struct ReplyLayout {
  std::string_view payload;
  // The whole frame: LF, payload, two checksum characters, CR.
  constexpr int length() const { return static_cast<int>(payload.size()) + 4; }
};

inline constexpr ReplyLayout kAckReply{"A00_"};              // the command's letter
inline constexpr ReplyLayout kReaderInfoReply{"B__-________"};
inline constexpr ReplyLayout kVersionReply{"VER:________"};
inline constexpr ReplyLayout kTagReply{"FTAG:________"};
inline constexpr ReplyLayout kRssiReply{"RSSI__"};
inline constexpr ReplyLayout kExciterReply{"EXID________"};

inline constexpr int kAckLength = kAckReply.length();
inline constexpr int kReaderInfoLength = kReaderInfoReply.length();
inline constexpr int kVersionLength = kVersionReply.length();
inline constexpr int kTagReplyLength = kTagReply.length();
inline constexpr int kRssiReplyLength = kRssiReply.length();
inline constexpr int kExciterReplyLength = kExciterReply.length();

inline constexpr ReplyField kAckLetterField{5, 1};   // ack
inline constexpr ReplyField kReaderIdField{3, 2};    // reader info
inline constexpr ReplyField kSerialField{6, 8};      // reader info
inline constexpr ReplyField kVersionField{6, 8};     // version
inline constexpr ReplyField kTagField{7, 8};         // tag read
inline constexpr ReplyField kRssiField{6, 2};        // RSSI level
inline constexpr ReplyField kExciter1Field{6, 4};    // exciter IDs
inline constexpr ReplyField kExciter2Field{10, 4};

// True when the fields cover exactly the '_' places of the layout.
constexpr bool FieldsFill(const ReplyLayout& layout, std::initializer_list<ReplyField> fields) {
  int covered = 0;
  for (const ReplyField& f : fields) {
    for (int pos = f.pos; pos < f.pos + f.width; ++pos) {
      const int i = pos - 2;
      if (i < 0 || i >= static_cast<int>(layout.payload.size()) || layout.payload[static_cast<size_t>(i)] != '_')
        return false;
      ++covered;
    }
  }
  int places = 0;
  for (const char c : layout.payload) places += c == '_';
  return covered == places;
}
static_assert(FieldsFill(kAckReply, {kAckLetterField}));
static_assert(FieldsFill(kReaderInfoReply, {kReaderIdField, kSerialField}));
static_assert(FieldsFill(kVersionReply, {kVersionField}));
static_assert(FieldsFill(kTagReply, {kTagField}));
static_assert(FieldsFill(kRssiReply, {kRssiField}));
static_assert(FieldsFill(kExciterReply, {kExciter1Field, kExciter2Field}));

// The reply's field (link/frame.h Field).
std::string Field(std::string_view text, ReplyField f);

// A field's value in a reply being composed.
struct FieldValue {
  ReplyField field;
  std::string_view text;
};
// The complete reply frame of a layout with each value in its field (a value
// longer than its field is cut; a shorter one leaves the rest as laid out).
std::string ComposeReply(const ReplyLayout& layout, std::initializer_list<FieldValue> values);
// The ack to a command whose text starts with "A00" and `letter`.
std::string AckReply(char letter);

// ---- Hexadecimal digits -----------------------------------------------------------

// 0-15 for "0"-"9" and "A"-"F" (and "a"-"f" when lower case counts), else -1.
int HexDigit(char c, bool lowerCaseToo = false);

}  // namespace kestrin::link
