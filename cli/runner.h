// Runs one command of the command line: `ports`, `site`, `scan --all` and
// `--via` on their own; every other command opens a session (the settings
// file, the shared state from the options, the serial line) and calls the
// reader operations with its values, wording its results from their outcomes.
#pragma once

#include "cli/request.h"

namespace kestrin::cli {

// Needs a QCoreApplication. Returns the exit code.
int Run(const Request& request);

}  // namespace kestrin::cli
