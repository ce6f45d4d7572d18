// Bytes from the reader and the wire, made safe to print: nothing a reader
// sends reaches a terminal or a pipe raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::cli {

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN
// (a TAB, LF and CR as \t, \n, \r).
std::string Printable(std::string_view bytes);
// A text of this program or of the system (a reason, a device path, a port's
// description): valid UTF-8 stays as it is but for control and format
// characters (shown as \xNN or \u{HHHH}); anything else goes through Printable.
std::string PrintableText(std::string_view utf8);
// Each byte as two upper-case hexadecimal digits, separated by spaces.
std::string Hex(std::string_view bytes);
// Milliseconds since the Unix epoch as UTC ISO 8601 with milliseconds
// ("2026-12-12T10:15:30.123Z").
std::string IsoUtc(int64_t wallMs);
// Milliseconds since the Unix epoch, now.
int64_t WallMsNow();

}  // namespace kestrin::cli
