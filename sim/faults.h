// Faults of the simulated reader. A fault turns the reply to one command into
// a plan of timed pieces, so that the pseudo-terminal server and the in-memory
// port play exactly the same faults.
//
// Syntax of one fault: KIND[:ARG[:ARG]][@PREFIX]. With @PREFIX the fault acts
// only on commands whose text starts with PREFIX (@A00V: only the version
// request); without it on every command. The kinds (see kFaultHelp):
//
//   silent          no answer
//   badsum          the checksum characters are those of the true checksum XOR FF
//   lower           the checksum letters in lower case (a checksum of two
//                   digits has none, so that reply stays valid)
//   stray           one stray byte '#' before the LF
//   short           the last payload byte dropped and the checksum made anew:
//                   a valid frame one byte shorter
//   long            a payload byte '0' added before the checksum, the checksum
//                   made anew: a valid frame one byte longer
//   flood[:N]       in place of the reply, N bytes (default 1100): an LF and then
//                   'Z's, never a CR
//   split[:N[:MS]]  the reply in pieces of N bytes (default 4), MS ms apart
//                   (default 30)
//   late[:MS]       the reply MS ms late (default 200)
//   unplug[:N[:MS]] at the Nth frame the reader hears (default 1), it answers,
//                   then the device goes away MS ms later (default 100), or at
//                   once when another frame comes first
//
// Whatever order they are given in, faults act in this order: silent; flood;
// short and long; badsum; lower; stray; then late and split on the timing;
// then unplug. A reply that the reader does not give is not made by a fault:
// without a reply only unplug acts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace kestrin::sim {

// A piece of a reply: bytes sent delayMs after the previous piece (the first
// piece: after the command frame came), or the device going away (vanish).
struct Piece {
  uint32_t delayMs = 0;
  std::string bytes;
  bool vanish = false;
  bool operator==(const Piece&) const = default;
};
using Plan = std::vector<Piece>;

struct Fault {
  // In the order in which they act.
  enum Kind { Silent, Flood, Short, Long, BadSum, Lower, Stray, Late, Split, Unplug };
  Kind kind = Silent;
  int arg1 = 0;  // flood: bytes; split: piece size; late: delay; unplug: frame number
  int arg2 = 0;  // split: gap; unplug: delay
  std::string prefix;
  bool matches(std::string_view command) const { return command.substr(0, prefix.size()) == prefix; }
};

// The fault a --fault text names, or why not (kind Malformed, the text quoted).
Result<Fault> ParseFault(std::string_view spec);
const char* FaultName(Fault::Kind kind);
// The fault syntax for the simulator's --help.
extern const char* const kFaultHelp;

class FaultSet {
 public:
  FaultSet() = default;
  explicit FaultSet(std::vector<Fault> faults);
  void add(Fault fault);
  bool empty() const { return faults_.empty(); }

  // The plan for one frame the reader heard, given the reply it would send
  // (nothing: it stays silent). Counts the frames for unplug. The names of the
  // faults that acted are appended to *applied.
  Plan plan(std::string_view command, const std::optional<std::string>& reply,
            std::vector<std::string>* applied = nullptr);
  // True once an unplug has been planned.
  bool gone() const { return gone_; }

 private:
  std::vector<Fault> faults_;  // sorted by kind, stable
  std::vector<int> heard_;     // per fault: frames that matched it
  bool gone_ = false;
};

}  // namespace kestrin::sim
