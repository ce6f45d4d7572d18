// The simulated reader behind the in-memory port: tests of the reader logic run
// against the real reader model and its faults, in virtual time.
#pragma once

#include <string>

#include "support/memory_port.h"
#include "sim/faults.h"
#include "sim/reader_model.h"

namespace kestrin::sim {

struct MemoryReaderOptions {
  // The device the reader sits on; empty: it answers on every device.
  std::string device;
  // Also require the parity of the port's parameter text to be the reader's.
  // Off by default, as on the pseudo-terminal, where parity cannot be seen.
  bool matchParity = false;
};

// A responder for MemoryPort: the reader hears a frame only when the baud rate
// of the port's parameter text ("19200,e,8,1") is its own speed; then the
// model answers and the faults turn the answer into timed chunks. The model
// and the faults are held by reference and must outlive the port.
link::MemoryPort::Responder MemoryReader(ReaderModel& model, FaultSet& faults,
                                         MemoryReaderOptions options = {});

// The baud rate and parity letter of a parameter text; false when it has none.

}  // namespace kestrin::sim
