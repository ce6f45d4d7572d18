// Runs one command of the command line through the same operations the window
// runs: an app::Frontend over a headless view, the controls set as an operator
// sets them, a click, and the outcome read back from the view.
#pragma once

#include "cli/request.h"

namespace kestrin::cli {

// Needs a QCoreApplication. Returns the exit code.
int Run(const Request& request);

}  // namespace kestrin::cli
