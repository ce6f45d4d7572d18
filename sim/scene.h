// A scene: tags that enter and leave the reader's field at given times, each
// with a chance that a read of it is lost. The simulated reader plays it.
//
// The scene file, one tag visit a line:
//
//   # staff at the gate
//   TAG ENTER_S LEAVE_S [LOSS]
//   0012D687  0    60   0.2
//   7FFFFFFF  5.5  -
//
// TAG is 8 hexadecimal characters; ENTER_S and LEAVE_S are seconds from the
// start of the scene in plain decimal (LEAVE_S "-": the tag stays to the end),
// ENTER_S before LEAVE_S; LOSS, the chance that a read of the tag is lost,
// from 0 to 1 (default 0). A tag may have several lines, whose times must not
// overlap. Fields are separated by spaces or tabs; '#' starts a comment; blank
// lines are allowed.
//
// Playing: the scene starts at the first tag poll. At each tag poll the tag
// whose turn it is among those in the field answers, the tags taking turns in
// the order of the file, as the reader answers one tag per poll; a lost read
// leaves that poll unanswered and the turn passes on. With no tag in the
// field a poll gets no answer. The losses are drawn from a generator seeded
// with the seed, so the same scene, seed and polls give the same answers.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace kestrin::sim {

struct SceneTag {
  std::string tag;
  int64_t enterMs = 0;
  int64_t leaveMs = -1;  // -1: stays to the end
  double loss = 0;
  bool inField(int64_t ms) const { return ms >= enterMs && (leaveMs < 0 || ms < leaveMs); }
};

struct Scene {
  std::vector<SceneTag> tags;
};

// The scene in a text, or the line number and what is wrong ("line 3: ...",
// kind Malformed).
Result<Scene> ParseScene(std::string_view text);

class ScenePlayer {
 public:
  ScenePlayer(Scene scene, uint64_t seed);
  // The answer to a tag poll `ms` after the scene began: the tag whose turn
  // it is, or nothing (no tag in the field, or its read was lost).
  std::optional<std::string> poll(int64_t ms);
  const Scene& scene() const { return scene_; }

 private:
  Scene scene_;
  std::mt19937_64 random_;
  size_t turn_ = 0;  // the line whose tag's turn comes next
};

// The scene format for kestrin-sim --help.
extern const char* const kSceneHelp;

}  // namespace kestrin::sim
