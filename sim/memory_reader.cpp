/*
 * Answers command frames sent to an in-memory port the same way the pseudo-terminal server does.
 * It keeps only frames for the right device and line speed, asks the reader model for the reply,
 * and lets the fault set turn that reply into timed chunks.
 */
#include "sim/memory_reader.h"

#include <cctype>
#include <charconv>

namespace kestrin::sim {

// Parses a line spec such as "19200,e,8,1". The text before the first comma must be a number in
// full (19200), and the first character after the comma, lowered, is the parity ('e'). Returns
// false when there is no comma or nothing follows it.
bool SpecLine(const std::string& spec, int* baud, char* parity) {
  const size_t comma = spec.find(',');
  if (comma == std::string::npos || comma + 1 >= spec.size()) return false;
  const auto [end, ec] = std::from_chars(spec.data(), spec.data() + comma, *baud);
  if (ec != std::errc() || end != spec.data() + comma) return false;
  *parity = static_cast<char>(std::tolower(static_cast<unsigned char>(spec[comma + 1])));
  return true;
}

link::MemoryPort::Responder MemoryReader(ReaderModel& model, FaultSet& faults,
                                         MemoryReaderOptions options) {
  // The model and the fault set are held by reference and must outlive the returned responder. An
  // empty chunk list means no answer: another device, another baud, or (with matchParity) another
  // parity.
  return [&model, &faults, options](const std::string& device, const std::string& spec,
                                    const link::CommandScanner::Command& frame) {
    std::vector<link::MemoryPort::Chunk> chunks;
    int baud = 0;
    char parity = 0;
    if (!options.device.empty() && device != options.device) return chunks;
    if (!SpecLine(spec, &baud, &parity) || baud != model.baud()) return chunks;
    if (options.matchParity && parity != model.parity()) return chunks;
    const std::optional<std::string> reply = model.respond(frame);
    for (const Piece& p : faults.plan(frame.text, reply))
      chunks.push_back(link::MemoryPort::Chunk{p.delayMs, p.bytes, p.vanish});
    return chunks;
  };
}

}  // namespace kestrin::sim
