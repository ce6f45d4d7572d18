// Texts of this program or of the system made safe to print, for every front
// end that tells a person in words; bytes from the reader and the wire go
// through Printable (text/text.h).
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace kestrin::app {

// A text of this program or of the system (a reason, a device path, a port's
// description): valid UTF-8 stays as it is but for control and format
// characters (shown as \xhh or \u{HHHH}); anything else goes through Printable.
std::string PrintableText(std::string_view utf8);

// Whether the bytes are UTF-8 as the standard has it: no stray or missing
// continuation byte, no overlong sequence, no surrogate, nothing above
// U+10FFFF.
bool IsUtf8(std::string_view bytes);

}  // namespace kestrin::app
