// The reader management handlers of the main window: the scan, reader ID and
// serial speed, reset and factory default.
#pragma once

#include <string>

#include "reader/context.h"

namespace kestrin::reader {

void btnScanClick(Context& c);
void sbIDChange(Context& c);
void btnIDClick(Context& c);
void btnBaudRateClick(Context& c);
void btnResetClick(Context& c);
void btnFactoryClick(Context& c);

// True when the text is exactly two decimal digits.
bool IsTwoDigits(const std::string& text);

}  // namespace kestrin::reader
