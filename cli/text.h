// Texts of this program or of the system made safe to print; bytes from the
// reader and the wire go through Printable (text/text.h).
#pragma once

#include "app/printable_text.h"

namespace kestrin::cli {

using app::IsUtf8;
using app::PrintableText;

}  // namespace kestrin::cli
