/*
 * Builds a MemoryPort responder that stays silent unless the device matches (when options.device
 * is set), the parameter text parses with the model's baud rate and, if asked, its parity; then
 * the faults turn the model's reply into timed chunks.
 */
#include "support/memory_reader.h"

#include "link/protocol.h"

namespace kestrin::sim {

link::MemoryPort::Responder MemoryReader(ReaderModel& model, FaultSet& faults,
                                         MemoryReaderOptions options) {
  return [&model, &faults, options](const std::string& device, const std::string& spec,
                                    const link::CommandScanner::Command& frame) {
    std::vector<link::MemoryPort::Chunk> chunks;
    if (!options.device.empty() && device != options.device) return chunks;
    const std::optional<link::SerialParameters> line = link::ParseSerialParameters(spec);
    if (!line || line->baud != model.baud()) return chunks;
    if (options.matchParity && line->parity != model.parity()) return chunks;
    const std::optional<std::string> reply = model.respond(frame);
    for (const Piece& p : faults.plan(frame.text, reply))
      chunks.push_back(link::MemoryPort::Chunk{p.delayMs, p.bytes, p.vanish});
    return chunks;
  };
}

}  // namespace kestrin::sim
