// `kestrin scan --all`: every port of the port map searched for a reader at
// once, each reader reported, and with --write-conf an option file for a
// kestrin-read@ service per reader.
#pragma once

#include "cli/request.h"

namespace kestrin::cli {

// Needs a QCoreApplication. Returns the exit code: 0 when a reader was found
// (1 when an option file could not be written), 4 when none, 3 when no port
// opened at all, 2 when --write-conf names no folder.
int RunScanAll(const Request& r);

}  // namespace kestrin::cli
