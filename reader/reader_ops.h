// The reader management handlers of the main window: the scan, reader ID and
// serial speed, reset and factory default.
#pragma once

#include <string>

#include "reader/context.h"
#include "reader/outcome.h"

namespace kestrin::reader {

// Every operation returns its outcome after showing it. The scan's and the
// reader information's carry the reader ID, serial number and firmware
// version as received, and where the reader was found.
Outcome btnScanClick(Context& c);
// The reader's information at the port in use (ScanCommNo, ScanBaudRate): the
// scan without its sweep. It shows what the scan shows and sets ReaderFound
// the same way; it stores nothing, since the place is the one in use.
Outcome ReaderInfoClick(Context& c);

void sbIDChange(Context& c);
Outcome btnIDClick(Context& c);
Outcome btnBaudRateClick(Context& c);
Outcome btnResetClick(Context& c);
Outcome btnFactoryClick(Context& c);

// True when the text is exactly two decimal digits.
bool IsTwoDigits(const std::string& text);

}  // namespace kestrin::reader
