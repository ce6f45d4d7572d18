// The presence engine on its own: reads per second with 10,000 tags present
// on one core, memory per present tag, and its accuracy fed from simulated
// scenes with 20 % read loss (2 and 30 tags, several seeds), as the reader
// and the tool poll them, in virtual time.
//
//   presence_bench [SEEDS]     (default 5 seeds per accuracy row)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "presence/presence.h"
#include "presence/scene_run.h"

using namespace kestrin;
using namespace kestrin::bench;
using namespace kestrin::presence;

namespace {

std::vector<std::string> TagIds(int n) {
  std::vector<std::string> ids;
  for (int k = 0; k < n; ++k) {
    char id[9];
    std::snprintf(id, sizeof id, "%08X", 0x10000000 + k * 7919);
    ids.push_back(id);
  }
  return ids;
}

// 10,000 tags read in turn, ten reads per virtual millisecond (each tag once
// a second), with an advance every 100 virtual ms; best of three runs.
void Throughput() {
  constexpr int kTags = 10000;
  constexpr int64_t kReads = 20000000;
  const std::vector<std::string> ids = TagIds(kTags);
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    Engine engine;
    std::vector<Event> events;
    events.reserve(kTags);
    const auto begin = Wall::now();
    for (int64_t i = 0; i < kReads; ++i) {
      const int64_t t = i / 10;
      engine.read(ids[static_cast<size_t>(i % kTags)], t, &events);
      if (i % 1000 == 999) {
        engine.advance(t, &events);
        events.clear();
      }
    }
    const double ms = Ms(Wall::now() - begin);
    best = std::max(best, kReads / ms * 1000.0);
    if (engine.presentCount() != kTags) std::printf("  (run %d: %zu present, expected %d)\n", run, engine.presentCount(), kTags);
  }
  std::printf("throughput: %.2f million reads/s with %d tags present (one core, best of 3; target 1)\n", best / 1e6,
              kTags);
}

// Heap bytes per present tag, from the allocator's own count.
void Memory() {
  constexpr int kTags = 10000;
  const std::vector<std::string> ids = TagIds(kTags);
  const size_t before = mallinfo2().uordblks;
  {
    Engine engine;
    std::vector<Event> events;
    for (int k = 0; k < kTags; ++k) {
      engine.read(ids[static_cast<size_t>(k)], k, &events);
      events.clear();
    }
    const size_t after = mallinfo2().uordblks;
    std::printf("memory: %.0f bytes per present tag (heap, %d tags, 8-character IDs; the engine object %zu bytes)\n",
                static_cast<double>(after - before) / kTags, kTags, sizeof(Engine));
  }
}

void Accuracy(int seeds) {
  std::printf("\naccuracy: scenes with 20 %% read loss; polls of %lld ms answered, %lld ms unanswered; "
              "absent-after 10 s\n",
              static_cast<long long>(scene_run::kAnsweredPollMs), static_cast<long long>(scene_run::kSilentPollMs));
  std::printf("%-6s %5s %7s %6s %9s %13s %13s %12s %15s %14s\n", "tags", "seed", "visits", "exact", "spurious",
              "latency mean", "latency max", "absence max", "dwell err mean", "dwell err max");
  for (int tags : {2, 30}) {
    for (int seed = 1; seed <= seeds; ++seed) {
      Engine engine;
      const scene_run::Result r =
          scene_run::Run(scene_run::Field(tags, 0.2), static_cast<uint64_t>(seed), scene_run::kFieldRunMs, engine);
      std::printf("%-6d %5d %7d %6d %9d %11.2f s %11.2f s %10.2f s %13.2f s %12.2f s\n", tags, seed, r.visits,
                  r.exact, r.spuriousLeaves, r.meanLatencyMs / 1e3, r.maxLatencyMs / 1e3, r.maxAbsenceMs / 1e3,
                  r.meanDwellErrorMs / 1e3, r.maxDwellErrorMs / 1e3);
    }
  }
  std::printf("latency: from the tag's last real presence to its leave; absence: from its last read to its leave;\n"
              "a ten-minute stay is among each row's visits.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Throughput();
  Memory();
  Accuracy(seeds);
  return 0;
}
