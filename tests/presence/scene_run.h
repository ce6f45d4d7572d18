// The presence engine fed from a scene as the tool reads it, in virtual time:
// the reader answers one tag per poll, the tool polls after an 80 ms wait,
// an answered poll takes about 10 ms more and an unanswered one its 120 ms
// reply time-out. Every real visit of the scene is then matched with the
// events it gave. Shared by the accuracy table of the tests and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "presence/presence.h"
#include "sim/scene.h"

namespace kestrin::presence::scene_run {

inline constexpr int64_t kAnsweredPollMs = 90;
inline constexpr int64_t kSilentPollMs = 200;

struct Result {
  int visits = 0;           // real visits that ended before the run did
  int exact = 0;            // of them: exactly one arrive and one leave
  int spuriousLeaves = 0;   // leaves while the tag was really in the field
  int64_t maxLatencyMs = 0; // the leave's decision after the tag's last real presence
  int64_t maxDwellErrorMs = 0;
  int64_t meanDwellErrorMs = 0;
  int64_t meanLatencyMs = 0;
  int64_t maxAbsenceMs = 0; // the longest absence time a leave was decided with
  int64_t longestStayMs = 0;  // the longest real visit that was matched exactly
};

// Plays `scene` with `seed` from `fromMs` to `toMs`, feeding `engine`; the
// events it decided.
inline std::vector<Event> Play(sim::ScenePlayer& player, int64_t fromMs, int64_t toMs, Engine& engine) {
  std::vector<Event> events;
  for (int64_t t = fromMs; t < toMs;) {
    const auto tag = player.poll(t);
    if (tag) engine.read(*tag, t, &events);
    t += tag ? kAnsweredPollMs : kSilentPollMs;
    engine.advance(t, &events);
  }
  return events;
}

// Plays `scene` with `seed` for `runMs`, feeding `engine`.
inline Result Run(const sim::Scene& scene, uint64_t seed, int64_t runMs, Engine& engine) {
  sim::ScenePlayer player(scene, seed);
  const std::vector<Event> events = Play(player, 0, runMs, engine);
  std::map<std::string, std::vector<const Event*>> byTag;
  for (const Event& e : events) byTag[e.visit.tag].push_back(&e);

  Result r;
  int64_t latencySum = 0, dwellErrorSum = 0;
  for (const sim::SceneTag& v : scene.tags) {
    if (v.leaveMs < 0 || v.leaveMs >= runMs) continue;
    ++r.visits;
    // The events of this tag decided from its entry up to its next entry.
    int64_t nextEnter = runMs;
    for (const sim::SceneTag& o : scene.tags)
      if (o.tag == v.tag && o.enterMs > v.enterMs) nextEnter = std::min(nextEnter, o.enterMs);
    int arrives = 0, leaves = 0;
    const Event* leave = nullptr;
    for (const Event* e : byTag[v.tag]) {
      if (e->time < v.enterMs || e->time >= nextEnter) continue;
      if (e->kind == Event::Kind::Arrive) {
        ++arrives;
      } else {
        ++leaves;
        if (e->time < v.leaveMs) ++r.spuriousLeaves;
        leave = e;
      }
    }
    if (arrives != 1 || leaves != 1 || !leave || leave->time < v.leaveMs) continue;
    ++r.exact;
    const int64_t latency = leave->time - v.leaveMs;
    latencySum += latency;
    r.maxLatencyMs = std::max(r.maxLatencyMs, latency);
    r.maxAbsenceMs = std::max(r.maxAbsenceMs, leave->time - leave->visit.last);
    const int64_t dwellError = (v.leaveMs - v.enterMs) - leave->dwellMs();
    r.maxDwellErrorMs = std::max(r.maxDwellErrorMs, dwellError < 0 ? -dwellError : dwellError);
    dwellErrorSum += dwellError < 0 ? -dwellError : dwellError;
    r.longestStayMs = std::max(r.longestStayMs, v.leaveMs - v.enterMs);
  }
  r.meanLatencyMs = r.exact ? latencySum / r.exact : 0;
  r.meanDwellErrorMs = r.exact ? dwellErrorSum / r.exact : 0;
  return r;
}

// N tags with `loss`: each stays ten minutes from the start, leaving a second
// apart; then every third comes back for a minute, and every fifth for a
// short visit of 20 s.
inline sim::Scene Field(int tags, double loss) {
  sim::Scene scene;
  for (int k = 0; k < tags; ++k) {
    char id[9];
    std::snprintf(id, sizeof id, "%08X", 0x1000 + k);
    scene.tags.push_back({id, 0, 600000 + k * 1000, loss});
    if (k % 3 == 0) scene.tags.push_back({id, 700000 + k * 1000, 760000 + k * 1000, loss});
    if (k % 5 == 0) scene.tags.push_back({id, 820000 + k * 1000, 840000 + k * 1000, loss});
  }
  return scene;
}

// N tags that enter together at 0 and stay until stayMs, with `loss`.
inline sim::Scene Crowd(int tags, int64_t stayMs, double loss) {
  sim::Scene scene;
  for (int k = 0; k < tags; ++k) {
    char id[9];
    std::snprintf(id, sizeof id, "%08X", 0x2000 + k);
    scene.tags.push_back({id, 0, stayMs, loss});
  }
  return scene;
}

// Long enough for every visit of Field() to end and be decided.
inline constexpr int64_t kFieldRunMs = 1000000;

}  // namespace kestrin::presence::scene_run
