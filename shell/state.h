// Process-wide state that the window's handlers share.
#pragma once

#include <array>
#include <string>

namespace kestrin {

// The twelve serial parameter texts, in sweep order; the items of cmbBaudRate
// stand in the same order, so an index is both a list position and an index here.
inline constexpr std::array<const char*, 12> BaudSpecs = {
    "4800,n,8,1",  "4800,e,8,1",  "9600,n,8,1",   "9600,e,8,1",
    "19200,n,8,1", "19200,e,8,1", "38400,n,8,1",  "38400,e,8,1",
    "57600,n,8,1", "57600,e,8,1", "115200,n,8,1", "115200,e,8,1"};

inline constexpr int kDefaultBaudRateNo = 5;
inline constexpr const char* kDefaultBaudRate = "19200,e,8,1";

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
