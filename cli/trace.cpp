/*
 * Turns each traffic record into one line of text, timed from a start, and TracePrinter writes and
 * flushes each line as it is recorded.
 */
#include "cli/trace.h"

#include "text/text.h"

namespace kestrin::cli {

namespace {

std::string Bytes(const std::string& bytes) {
  // Empty bytes show as "-"; others as hex, then the same bytes quoted through Printable.
  return bytes.empty() ? std::string("-") : Hex(bytes) + " \"" + Printable(bytes) + "\"";
}

}  // namespace

std::string TraceLine(const link::TrafficRecord& r, int64_t startWallMs) {
  char head[48];
  // The offset is padded to six places: wallMs 1123 with start 1000 gives "+   123 ms ".
  std::snprintf(head, sizeof head, "+%6lld ms ", static_cast<long long>(r.wallMs - startWallMs));
  std::string line = head;
  line += "COM" + std::to_string(r.port) + " " + Printable(r.device) + " ";
  switch (r.kind) {
    case link::TrafficRecord::Exchange:
      line += "sent " + Bytes(r.sent) + " recv " + Bytes(r.received) + " " + link::EndingWord(r.ending) + " " +
              std::to_string(r.durationMs) + " ms";
      break;
    case link::TrafficRecord::Open:
      line += "open " + Printable(r.sent);
      break;
    case link::TrafficRecord::OpenFailed:
      line += "open failed: " + Printable(r.reason);
      break;
    case link::TrafficRecord::Close:
      line += r.ending == link::TrafficRecord::Lost ? "close (the port was lost)" : "close";
      break;
  }
  return line;
}

void TracePrinter::record(const link::TrafficRecord& r) {
  const std::string line = TraceLine(r, start_) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  // Flushed per record, so each line shows even if the stream is buffered.
  std::fflush(out_);
}

}  // namespace kestrin::cli
