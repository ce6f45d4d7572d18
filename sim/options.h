// The command line of kestrin-sim.
#pragma once

#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/reader_model.h"
#include "text/error.h"

namespace kestrin::sim {

struct SimOptions {
  std::string link;  // the symbolic link to the device
  ReaderConfig reader;
  std::vector<Fault> faults;
  std::string log;  // empty: standard error
  bool help = false;
};

// Parses the arguments (without the program name); on a mistake, the error
// (Malformed) says what is wrong.
Result<SimOptions> ParseOptions(const std::vector<std::string>& args);

// The --help text (the fault syntax is kFaultHelp).
extern const char* const kUsage;

// A received command text as the log shows it: Printable (text/text.h), a
// space as \x20, so that it is one field of the line.
std::string LogText(std::string_view text);

}  // namespace kestrin::sim
