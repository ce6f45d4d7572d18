// The reader management handlers of the main window: the scan, reader ID and
// serial speed, reset and factory default. Each reads its controls, calls the
// operation (reader/operations.h) and shows its progress and result.
#pragma once

#include "reader/window_context.h"
#include "reader/window_operation.h"

namespace kestrin::reader {

// Every handler returns its operation's outcome after showing it, with the
// catalogue row the message panel shows at the end.
ShownOutcome btnScanClick(Context& c);
// The reader's information at the port in use (ScanCommNo, ScanBaudRate): the
// scan without its sweep. It shows what the scan shows and sets ReaderFound
// the same way; it stores nothing, since the place is the one in use.
ShownOutcome ReaderInfoClick(Context& c);

void sbIDChange(Context& c);
ShownOutcome btnIDClick(Context& c);
ShownOutcome btnBaudRateClick(Context& c);
ShownOutcome btnResetClick(Context& c);
ShownOutcome btnFactoryClick(Context& c);

}  // namespace kestrin::reader
