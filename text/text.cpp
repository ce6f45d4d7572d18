/*
 * Renders raw bytes, CSV fields, reader serial numbers and epoch milliseconds as text, and keeps
 * no state between calls. Escapes in Printable and ReaderName take lower-case digits from one
 * shared table, while HexByte, and Hex through it, use the upper-case table.
 */
#include "text/text.h"

#include <chrono>
#include <cstdio>

namespace kestrin {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // The byte is cast first so that bytes above 0x7F shift and mask as 0 to 255, which keeps both
    // table indexes within 0 to 15.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // DEL (0x7F) falls outside this range and is written as \x7f.
        if (b >= 0x20 && b < 0x7F) {
          out += ch;
        } else {
          out += "\\x";
          out += kLowerDigits[b >> 4];
          out += kLowerDigits[b & 0x0F];
        }
    }
  }
  return out;
}

namespace {

// In encoded names '_' starts an escape, so the encoder passes false and writes a '_' byte as _5f,
// which keeps names distinct.
bool NameByte(char ch, bool underscore) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         (underscore && ch == '_');
}

}  // namespace

std::string ReaderName(std::string_view serial) {
  // An empty serial, or one starting with "__", is encoded so it can never equal the encoded form
  // of another serial; an empty serial gives "__".
  bool plain = !serial.empty() && serial.substr(0, 2) != "__";
  for (const char ch : serial) plain = plain && NameByte(ch, true);
  if (plain) return std::string(serial);
  std::string out = "__";
  for (const char ch : serial) {
    if (NameByte(ch, false)) {
      out += ch;
    } else {
      const auto b = static_cast<unsigned char>(ch);
      out += '_';
      out += kLowerDigits[b >> 4];
      out += kLowerDigits[b & 0x0F];
    }
  }
  return out;
}

std::string HexByte(uint8_t byte) { return {kUpperDigits[byte >> 4], kUpperDigits[byte & 0x0F]}; }

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    if (!out.empty()) out += ' ';
    out += HexByte(static_cast<uint8_t>(ch));
  }
  return out;
}

std::string CsvField(std::string_view text) {
  // For a"b the loop doubles the quote and wraps the field, giving "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string IsoUtc(int64_t wallMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{wallMs}};
  // floor, not truncation, keeps negative times on the earlier day with a non-negative time of
  // day: -1 gives 1969-12-31T23:59:59.999Z.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

int64_t WallMsNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrin
