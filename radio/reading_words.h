// The words tag reading shows: a tag read as the TAG ID panel and the command
// line's records show it, and the notes about the reading's port.
#pragma once

#include <string>

#include "i18n/companion_texts.h"

namespace kestrin::radio {

// The caption of pnCardID for a tag ID of eight hexadecimal characters.
std::string TagCaption(const std::string& rowText, const std::string& idChars);

// A note about the reading's port COMn, in language `lang` (UTF-8).
std::string PortNote(int port, Tx text, int lang);

}  // namespace kestrin::radio
