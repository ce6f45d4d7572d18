/*
 * Parses a scene text into timed tag visits and plays it back one poll at a time. ParseScene reads
 * each line's fields, turns seconds into milliseconds with SecondsMs and refuses a tag whose
 * visits overlap. ScenePlayer keeps the parsed scene, a turn index and a seeded generator. On each
 * poll it passes the turn round the tags in the field and draws a number to decide whether the
 * read is lost.
 */
#include "sim/scene.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "text/text.h"

namespace kestrin::sim {

// The text is printed as it stands, so it has to agree with the checks in SecondsMs and ParseScene
// below.
const char* const kSceneHelp =
    "Scene file (--scene FILE), one tag visit a line:\n"
    "  TAG ENTER_S LEAVE_S [LOSS]\n"
    "TAG: 8 hexadecimal characters. ENTER_S, LEAVE_S: seconds from the start of\n"
    "the scene, in plain decimal (LEAVE_S '-': the tag stays to the end), ENTER_S\n"
    "before LEAVE_S. LOSS: the chance that a read of the tag is lost, 0 to 1\n"
    "(default 0). A tag may have several lines whose times do not overlap. '#'\n"
    "starts a comment; blank lines are allowed. Example:\n"
    "  # two staff at the gate, one badge stays\n"
    "  0012D687  0    60  0.2\n"
    "  7FFFFFFF  5.5  -\n"
    "The scene starts at the first tag poll. At each tag poll the tag whose turn\n"
    "it is among those in the field answers (the order of the file), one tag per\n"
    "poll as the reader does; a lost read leaves that poll unanswered and the\n"
    "turn passes on; with no tag in the field a poll gets no answer. --seed N\n"
    "(default 1) seeds the losses: the same scene, seed and polls give the same\n"
    "answers.\n"
    "\n";

namespace {

// Seconds in plain decimal (digits, at most one point), as milliseconds.
std::optional<int64_t> SecondsMs(const std::string& text) {
  // Twelve characters at most keeps the seconds under 10^12, so the milliseconds fit easily in
  // int64; "." alone has no digit.
  if (text.empty() || text.size() > 12 || text == ".") return std::nullopt;
  int points = 0;
  for (char c : text) {
    if (c == '.') ++points;
    else if (c < '0' || c > '9') return std::nullopt;
  }
  if (points > 1) return std::nullopt;
  // Rounds to the nearest millisecond: "5.5" gives 5500, ".5" gives 500, "5." gives 5000 and
  // "0.0004" gives 0.4 + 0.5, which truncates to 0.
  return static_cast<int64_t>(std::strtod(text.c_str(), nullptr) * 1000.0 + 0.5);
}

}  // namespace

Result<Scene> ParseScene(std::string_view text) {
  Scene scene;
  std::istringstream lines{std::string(text)};
  std::string line;
  // Used only to find overlaps. It holds each earlier visit's index in scene.tags and its line
  // number, so that the error can point at that line.
  std::map<std::string, std::vector<std::pair<size_t, int>>> visits;  // tag: (index, line number)
  for (int number = 1; std::getline(lines, line); ++number) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    if (fields.empty()) continue;
    const auto fail = [&](const std::string& why) -> Result<Scene> {
      return Error(Error::Kind::Malformed, "line " + std::to_string(number) + ": " + why);
    };
    if (fields.size() < 3 || fields.size() > 4) return fail("expected TAG ENTER_S LEAVE_S [LOSS]");
    SceneTag t;
    t.tag = fields[0];
    // Both cases of hex digit are accepted, and the tag is stored as written.
    if (t.tag.size() != 8 || t.tag.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      return fail("tag \"" + Printable(fields[0].substr(0, 40)) + "\" is not 8 hexadecimal characters");
    const auto enter = SecondsMs(fields[1]);
    if (!enter) return fail("ENTER_S must be seconds in plain decimal");
    t.enterMs = *enter;
    if (fields[2] != "-") {
      const auto leave = SecondsMs(fields[2]);
      if (!leave) return fail("LEAVE_S must be seconds in plain decimal, or -");
      if (*leave <= t.enterMs) return fail("LEAVE_S must be after ENTER_S");
      t.leaveMs = *leave;
    }
    if (fields.size() == 4) {
      char* end = nullptr;
      t.loss = std::strtod(fields[3].c_str(), &end);
      // The character check refuses signs and exponents that strtod would take, *end catches a
      // second point, and the range test also refuses NaN.
      if (fields[3].find_first_not_of("0123456789.") != std::string::npos || *end || !(t.loss >= 0 && t.loss <= 1))
        return fail("LOSS must be a number from 0 to 1");
    }
    for (const auto& [index, other] : visits[t.tag]) {
      const SceneTag& o = scene.tags[index];
      // Two visits are apart when one leaves at or before the other enters. "A 0 60" and "A 60 -"
      // are apart, but an open-ended visit is never apart from a later one.
      const bool apart = (t.leaveMs >= 0 && t.leaveMs <= o.enterMs) || (o.leaveMs >= 0 && o.leaveMs <= t.enterMs);
      if (!apart) return fail("tag " + t.tag + " is in the field already (line " + std::to_string(other) + ")");
    }
    visits[t.tag].emplace_back(scene.tags.size(), number);
    scene.tags.push_back(t);
  }
  // An empty scene is refused, so ScenePlayer never starts with zero tags.
  if (scene.tags.empty()) return Error(Error::Kind::Malformed, "the scene has no tag");
  return scene;
}

ScenePlayer::ScenePlayer(Scene scene, uint64_t seed) : scene_(std::move(scene)), random_(seed) {}

std::optional<std::string> ScenePlayer::poll(int64_t ms) {
  const size_t n = scene_.tags.size();
  for (size_t i = 0; i < n; ++i) {
    // Starts at turn_ and wraps round. With tags [A,B,C], turn_ 0 and only B in the field, k is 1
    // and B answers.
    const size_t k = (turn_ + i) % n;
    const SceneTag& t = scene_.tags[k];
    if (!t.inField(ms)) continue;
    // The turn moves past the chosen tag before the loss draw, so a lost read still hands the turn
    // on.
    turn_ = (k + 1) % n;
    // 53 random bits as a fraction in [0, 1): the same on every platform.
    const double draw = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    // With loss 0 this never holds, and with loss 1 it always holds, since draw is below 1. A draw
    // is made only when some tag is in the field.
    if (draw < t.loss) return std::nullopt;
    return t.tag;
  }
  return std::nullopt;
}

}  // namespace kestrin::sim
