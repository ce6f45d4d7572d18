// What went over the wire: one record per exchange, and one per opening of a
// port (or failed opening). The link hands each record to an observer when one
// is set: the traffic monitor of the window and the command line's --trace
// read the same records.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::link {

struct TrafficRecord {
  enum Kind { Exchange, Open, OpenFailed, Close };
  // How an exchange ended.
  enum Ending {
    Ok,          // a complete reply frame came in time and verified
    Timeout,     // nothing came within the reply time
    Checksum,    // a complete frame came whose checksum is wrong
    Incomplete,  // bytes came, but no complete frame
    NotSent,     // the command holds a framing byte, or no port is open
    Lost,        // the device went away during the exchange
  };
  Kind kind = Exchange;
  int64_t wallMs = 0;      // milliseconds since the Unix epoch, when it began
  int port = 0;            // the port number (COMn); 0 when opened by device path
  std::string device;      // the device path
  std::string sent;        // the whole transmit frame, bytes as sent
  std::string received;    // the bytes received, as received
  Ending ending = Ok;       // Exchange: how it ended; Close: Lost when the port had gone
  uint32_t durationMs = 0;  // from the first byte sent to the end of the exchange
  std::string reason;       // OpenFailed: why, in the operator's words
};

// How an exchange ended, as one lower-case word: ok, timeout, checksum,
// incomplete, not-sent, lost.
const char* EndingWord(TrafficRecord::Ending ending);

class TrafficObserver {
 public:
  virtual ~TrafficObserver() = default;
  // Called on the link's thread right after the exchange or the opening; it
  // must return quickly and must not call back into the link.
  virtual void record(const TrafficRecord& r) = 0;
};

}  // namespace kestrin::link
