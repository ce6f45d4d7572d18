// The steps the reader scan is made of, shared by the scan and the search of
// every port at once: a probe at one port and serial setting, and the version
// request to a reader that answered it.
#pragma once

#include <functional>
#include <string>

#include "reader/operation_context.h"

namespace kestrin::reader {

// The pause before every probe and every version request.
inline constexpr int kScanPauseMs = 100;
// The tries at one port and serial setting: the port in use gets three, every
// step of the sweep two; the version request three.
inline constexpr int kStoredTries = 3;
inline constexpr int kSweepTries = 2;
inline constexpr int kVersionTries = 3;

enum class ProbeAt { Silent, Answered };

// One step of the scan: tells `trying` (`index`: the setting's place in the
// list of settings), opens the port at `spec` and,
// once open, tells `probing` and probes up to `tries` times, each after the
// scan's pause. `answered` (may be empty) runs at the first answer while the
// port is still open, the reader-info reply in ReplyText. The port is closed
// again; one that does not open costs no pause and gives the link's open
// failure (link::OpenErrorOf). On the reading's open port
// (OpContext::onOpenPort) the port is neither opened nor closed.
Result<ProbeAt> TryProbe(OpContext& c, int port, int index, const std::string& spec, int tries,
                 const std::function<void()>& answered);

enum class VersionAt { Silent, Answered };

// The version request to a reader that answered the probe: the port opened
// once more, up to three tries of a pause and "A00V"; at the answer another
// pause, then `answered` with the version text while the port is still open.
// `portLost` (may be null) is set when the port went away meanwhile. On the
// reading's open port the port is neither opened nor closed. A port that does
// not open gives the open failure, as TryProbe does.
Result<VersionAt> RequestVersion(OpContext& c, int port, const std::string& spec,
                         const std::function<void(const std::string& version)>& answered,
                         bool* portLost = nullptr);

}  // namespace kestrin::reader
