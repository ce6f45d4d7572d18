// The reader management handlers of the main window: the scan, reader ID and
// serial speed, reset and factory default.
#pragma once

#include <string>

#include "reader/context.h"

namespace kestrin::reader {

void btnScanClick(Context& c);
// The reader's information at the port in use (ScanCommNo, ScanBaudRate): the
// scan without its sweep. It shows what the scan shows and sets ReaderFound
// the same way; it stores nothing, since the place is the one in use.
void ReaderInfoClick(Context& c);

// What the reader-information panels show after a scan: the reader ID, the
// serial number and the firmware version as received (empty where a panel
// shows none).
struct ReaderIdentity {
  std::string id, serial, version;
};
ReaderIdentity ShownIdentity(const Context& c);
void sbIDChange(Context& c);
void btnIDClick(Context& c);
void btnBaudRateClick(Context& c);
void btnResetClick(Context& c);
void btnFactoryClick(Context& c);

// True when the text is exactly two decimal digits.
bool IsTwoDigits(const std::string& text);

}  // namespace kestrin::reader
