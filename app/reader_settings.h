// The reader's settings that a front end writes with one number: their names,
// their ranges (the reader's, link/protocol.h), how a value is written for a
// person, and the operation that writes them. The command line's grammar and
// its results are made from this table, and so is every other front end that
// sets a value by name.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/protocol.h"
#include "radio/operations.h"
#include "reader/operations.h"

namespace kestrin::app {

struct ReaderSetting {
  const char* name;   // "gain": the command line's word
  const char* label;  // "gain level": how a sentence names it
  link::ValueRange range;
  int width;  // digits a value is written with ("005")
  reader::Outcome (*write)(reader::OpContext&, int);

  std::string text(int value) const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
  }
};

inline constexpr std::array<ReaderSetting, 6> kReaderSettings = {{
    {"id", "reader ID", link::kReaderIdRange, 2, reader::SetReaderId},
    {"gain", "gain level", link::kGainRange, 1, radio::WriteGain},
    {"address", "address register", link::kRegisterRange, 3, radio::WriteAddress},
    {"frequency", "frequency register", link::kRegisterRange, 3, radio::WriteFrequency},
    {"channel", "channel register", link::kRegisterRange, 3, radio::WriteChannel},
    {"rssi", "RSSI level", link::kRssiRange, 3, radio::SetRssiLevel},
}};

// The setting of that name; nullptr for none.
inline const ReaderSetting* FindReaderSetting(std::string_view name) {
  for (const ReaderSetting& s : kReaderSettings)
    if (name == s.name) return &s;
  return nullptr;
}

// The exciter IDs: two values of this range, written with four digits.
inline constexpr link::ValueRange kExciterIds = link::kExciterIdRange;

}  // namespace kestrin::app
