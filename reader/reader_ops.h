// The reader management handlers of the main window: the scan, reader ID and
// serial speed, reset and factory default. Each reads its controls, calls the
// operation (reader/operations.h) and shows its progress and result.
#pragma once

#include <string>

#include "reader/context.h"
#include "reader/operations.h"
#include "reader/outcome.h"

namespace kestrin::reader {

// Every handler returns its operation's outcome after showing it, with the
// catalogue row the message panel shows at the end.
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

}  // namespace kestrin::reader
