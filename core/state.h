// Process-wide state that the window's handlers share.
#pragma once

#include <string>

#include "link/protocol.h"

namespace kestrin {

// The twelve serial parameter texts, in sweep order; the items of cmbBaudRate
// stand in the same order, so an index is both a list position and an index here.
using link::BaudSpecs;
using link::kDefaultBaudRate;
using link::kDefaultBaudRateNo;

struct SharedState {
  // Settings (kept in the settings store).
  int ScanCommNo = 0;
  std::string ScanBaudRate = kDefaultBaudRate;
  int ScanBaudRateNo = kDefaultBaudRateNo;
  std::string LanguageFlag = "English";
  int LanguageIndex = 0;  // never stored; 0 English, 1 GB2312, 2 Big5
  // Run-time flags.
  bool ReaderFound = false;
  bool TagReading = false;
};

// The one instance the program uses. Tests build their own SharedState.
SharedState& State();

}  // namespace kestrin
