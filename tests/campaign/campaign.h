// A seeded fault campaign in virtual time: the real controller, the in-memory
// port and the simulated reader, driven by steps drawn at random (every
// operation button, scroll-bar changes, the baud-rate list and the lock box,
// language switches, tag reading started and stopped from inside, clicks of
// the address, frequency and channel buttons while reading), with the
// simulator's faults drawn at random for every frame the reader hears, the
// device vanishing and returning among them. After every step the campaign
// checks what must hold whatever happened (see Invariants in campaign.cpp).
//
// Everything is a function of the seed: the same seed and the same number of
// exchanges give the same steps, so a violation is replayed by its seed and
// step number.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin::campaign {

struct Options {
  uint64_t seed = 1;
  // The campaign ends at the first step boundary at or beyond this many
  // exchanges.
  uint64_t exchanges = 10000;
  // When not 0: ends after this step instead, and writes a trace of the last
  // step (its window journal and its traffic) to `trace`.
  uint64_t replayTo = 0;
  std::ostream* trace = nullptr;
};

struct Violation {
  uint64_t step;
  std::string what;
};

struct Report {
  uint64_t seed = 0;
  uint64_t steps = 0;
  uint64_t exchanges = 0;
  uint64_t virtualMs = 0;
  uint32_t longestExchangeMs = 0;
  std::map<std::string, uint64_t> exchangeOutcomes;  // by the link's outcome word
  std::map<std::string, uint64_t> faults;            // by kind; "return": the device came back
  std::map<std::string, uint64_t> operations;        // "btnGain ok", "btnScan found", ...
  uint64_t violationCount = 0;
  std::vector<Violation> violations;  // the first few
};

// The longest an exchange may take: the frame's pauses (1 ms after each single
// byte, 5 ms after the block: 9 ms), the reply time-out, and the 1 ms by which
// the link's wait passes the time-out before it gives up.
inline constexpr uint32_t kFramePausesMs = 9;
uint32_t ExchangeLimitMs();

Report Run(const Options& options);
void Print(const Report& report, std::ostream& out);

}  // namespace kestrin::campaign
