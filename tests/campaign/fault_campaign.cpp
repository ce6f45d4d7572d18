// fault_campaign: runs the randomized fault campaign for one seed.
//
//   fault_campaign [--seed N] [--exchanges M] [--replay-to STEP]
//
// Prints the exchanges, the faults by kind, the operations by outcome and the
// invariant violations, each violation with its seed and step. --replay-to
// runs the same campaign up to that step and traces it. Exit status 1 when an
// invariant was violated, 2 on a usage error.
#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

#include "campaign/campaign.h"

namespace {

bool Number(const char* text, uint64_t* out) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  kestrin::campaign::Options options;
  options.exchanges = 1000000;
  for (int i = 1; i < argc; i += 2) {  // options come in pairs: name, value
    const std::string_view a(argv[i]);
    uint64_t* target = a == "--seed" ? &options.seed
                       : a == "--exchanges" ? &options.exchanges
                       : a == "--replay-to" ? &options.replayTo
                                            : nullptr;
    if (!target || i + 1 >= argc || !Number(argv[i + 1], target)) {
      std::cerr << "usage: fault_campaign [--seed N] [--exchanges M] [--replay-to STEP]\n";
      return 2;
    }
  }
  if (options.replayTo) options.trace = &std::cout;
  const kestrin::campaign::Report report = kestrin::campaign::Run(options);
  kestrin::campaign::Print(report, std::cout);
  return report.violationCount == 0 ? 0 : 1;
}
