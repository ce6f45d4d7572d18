// How this system writes bytes, times and fields for a person or a file:
// one way for the window, the command line and the simulated reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

// Bytes made safe to print, never interpreted: printable ASCII as it is, a
// backslash doubled, TAB, LF and CR as \t, \n and \r, every other byte as \xhh
// (two lower-case hexadecimal digits).
std::string Printable(std::string_view bytes);
// Two upper-case hexadecimal digits, high nibble first ("%02X").
std::string HexByte(uint8_t byte);
// Each byte as two upper-case hexadecimal digits, separated by spaces.
std::string Hex(std::string_view bytes);
// A CSV field (RFC 4180): in double quotes, inner quotes doubled, when it holds
// a comma, a double quote, a CR or an LF; otherwise as it is.
std::string CsvField(std::string_view text);
// The one name a reader's serial number takes wherever it names something: a
// topic level, a Home Assistant node ID, a queue folder, an option file, a
// service instance. A serial number made of ASCII letters, digits, '-' and '_'
// that does not begin with "__" is its own name; any other becomes "__"
// followed by its bytes, letters, digits and '-' as they are and every other
// byte as '_' and two lower-case hexadecimal digits ("KT.00001" ->
// "__KT_2e00001"). Two serial numbers never share a name, and every name is
// a plain file name, topic level and node ID.
std::string ReaderName(std::string_view serial);
// Milliseconds since the Unix epoch as ISO 8601 in UTC with milliseconds
// ("2026-12-12T10:15:30.123Z").
std::string IsoUtc(int64_t wallMs);
// Milliseconds since the Unix epoch, now.
int64_t WallMsNow();

}  // namespace kestrin
