/*
 * Parses the simulator's --fault options and turns each reply into a timed plan of pieces that
 * carry the requested damage. ParseFault reads one KIND[:ARG[:ARG]][@PREFIX] spec against the
 * kKinds table and fills in the defaults. FaultSet keeps its faults sorted by kind, with a count
 * of heard commands kept beside each fault. plan() first rewrites the reply bytes with the byte
 * faults. At the first timing fault it turns those bytes into pieces, which Late delays, Split
 * cuts and Unplug ends; once gone_ is set, the only answer is the end piece.
 */
#include "sim/faults.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "link/frame.h"
#include "text/text.h"

namespace kestrin::sim {

const char* const kFaultHelp =
    "Faults (--fault KIND[:ARG[:ARG]][@PREFIX], may be repeated):\n"
    "  silent           no answer\n"
    "  badsum           wrong checksum characters (the true checksum XOR FF)\n"
    "  lower            checksum letters in lower case (a checksum of two digits\n"
    "                   has no letter and stays valid)\n"
    "  stray            one stray byte '#' before the LF\n"
    "  short            last payload byte dropped, checksum made anew: a valid\n"
    "                   frame one byte short\n"
    "  long             payload byte '0' added before the checksum, checksum made\n"
    "                   anew: a valid frame one byte long\n"
    "  flood[:N]        N bytes (default 1100) in place of the reply: an LF, then\n"
    "                   'Z's, never a CR\n"
    "  split[:N[:MS]]   the reply in pieces of N bytes (default 4), MS ms apart\n"
    "                   (default 30)\n"
    "  late[:MS]        the reply MS ms late (default 200)\n"
    "  unplug[:N[:MS]]  at the Nth frame heard (default 1) answer, then go away\n"
    "                   MS ms later (default 100), or at once when another frame\n"
    "                   comes first. Before the line goes down it waits (up to\n"
    "                   1 s) until the tool has read what was sent. The device\n"
    "                   and the link vanish and the simulator exits with status\n"
    "                   0; start it again on the same PATH to plug it back in\n"
    "  @PREFIX          only for commands starting with PREFIX (e.g. @A00V);\n"
    "                   without it, for every command\n"
    "Faults act in this order, whatever order they are given in: silent, flood,\n"
    "short, long, badsum, lower, stray, late, split, unplug. A command the reader\n"
    "does not answer gets no answer from a fault either (unplug still counts it).\n";

namespace {

// One row per kind: the number of colon arguments the kind accepts, and the defaults used for any
// arguments not given.
struct KindInfo {
  const char* name;
  Fault::Kind kind;
  int maxArgs;
  int def1;
  int def2;
};
// Lookups search this table by name or by kind. The entries follow the acting order of the help
// text, though the acting order itself comes from sorting by Fault::Kind.
constexpr KindInfo kKinds[] = {
    {"silent", Fault::Silent, 0, 0, 0},  {"flood", Fault::Flood, 1, 1100, 0},
    {"short", Fault::Short, 0, 0, 0},    {"long", Fault::Long, 0, 0, 0},
    {"badsum", Fault::BadSum, 0, 0, 0},  {"lower", Fault::Lower, 0, 0, 0},
    {"stray", Fault::Stray, 0, 0, 0},    {"late", Fault::Late, 1, 200, 0},
    {"split", Fault::Split, 2, 4, 30},   {"unplug", Fault::Unplug, 2, 1, 100},
};

bool ParseNumber(std::string_view s, int* out) {
  // Seven digits at most keep the value far below the int limit, so from_chars cannot overflow.
  // The whole string must be consumed, and a parsed minus sign fails the final check.
  if (s.empty() || s.size() > 7) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && *out >= 0;
}

// The payload of a reply frame (between the LF and the checksum).
std::string Payload(const std::string& frame) {
  // A reply frame is an LF, the payload, two checksum characters and one closing byte. For
  // example, a 9-byte frame yields the 5 bytes from index 1.
  return frame.size() >= 4 ? frame.substr(1, frame.size() - 4) : std::string();
}

// The checksum covers every byte before the two checksum characters, including the LF: that is
// size minus 3 bytes.
uint8_t TrueChecksum(const std::string& frame) {
  return link::ReplyChecksum(reinterpret_cast<const uint8_t*>(frame.data()),
                             static_cast<int>(frame.size()) - 3);
}

}  // namespace

const char* FaultName(Fault::Kind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

Result<Fault> ParseFault(std::string_view spec) {
  auto fail = [&](std::string why) -> Result<Fault> {
    return Error(Error::Kind::Malformed, "fault \"" + Printable(spec) + "\": " + why);
  };
  Fault f;
  std::string_view body = spec;
  // Everything after the first '@' is the prefix. For example, "split:8:50@A00V" gives the prefix
  // "A00V" and the body "split:8:50".
  if (const size_t at = spec.find('@'); at != std::string_view::npos) {
    f.prefix = std::string(spec.substr(at + 1));
    body = spec.substr(0, at);
    if (f.prefix.empty()) return fail("empty command prefix after @");
    if (link::HasFramingByte(f.prefix)) return fail("command prefix holds TAB, LF or CR");
  }
  std::vector<std::string_view> parts;
  // The body is split on every colon and always yields at least one part. An empty body therefore
  // becomes a single empty name and fails as an unknown kind.
  for (size_t start = 0;;) {
    const size_t colon = body.find(':', start);
    parts.push_back(body.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const KindInfo* info = nullptr;
  for (const KindInfo& k : kKinds)
    if (parts[0] == k.name) info = &k;
  if (!info) return fail("unknown kind \"" + Printable(parts[0]) + "\"");
  // nargs counts the parts after the name. "late" gives 0 and keeps the default 200; "late:50"
  // gives 1.
  const int nargs = static_cast<int>(parts.size()) - 1;
  if (nargs > info->maxArgs)
    return fail(info->maxArgs == 0 ? "takes no argument" : "too many arguments");
  f.kind = info->kind;
  f.arg1 = info->def1;
  f.arg2 = info->def2;
  if (nargs >= 1 && !ParseNumber(parts[1], &f.arg1)) return fail("bad number \"" + Printable(parts[1]) + "\"");
  if (nargs >= 2 && !ParseNumber(parts[2], &f.arg2)) return fail("bad number \"" + Printable(parts[2]) + "\"");
  // These three kinds use arg1 as a count. A flood of 0 would ask for a wrapped, negative number
  // of 'Z's, a split step of 0 would never advance, and unplug counts frames starting from 1.
  if ((f.kind == Fault::Flood || f.kind == Fault::Split || f.kind == Fault::Unplug) && f.arg1 < 1)
    return fail("the count must be at least 1");
  return f;
}

FaultSet::FaultSet(std::vector<Fault> faults) {
  for (Fault& f : faults) add(std::move(f));
}

void FaultSet::add(Fault fault) {
  // upper_bound puts a new fault after any fault of the same kind, so faults of equal kind keep
  // the order they were given in while the list stays sorted. heard_ gets its 0 at the same index
  // so it stays parallel to faults_.
  const auto pos = std::upper_bound(faults_.begin(), faults_.end(), fault.kind,
                                    [](Fault::Kind k, const Fault& f) { return k < f.kind; });
  heard_.insert(heard_.begin() + (pos - faults_.begin()), 0);
  faults_.insert(pos, std::move(fault));
}

Plan FaultSet::plan(std::string_view command, const std::optional<std::string>& reply,
                    std::vector<std::string>* applied) {
  // Once an unplug has fired, every command gets only the end piece, with no bytes and no delay.
  if (gone_) return {Piece{0, {}, true}};
  std::string bytes = reply.value_or(std::string());
  Plan plan;
  bool planned = false;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    if (!f.matches(command)) continue;
    if (f.kind == Fault::Unplug) {
      // Every matching command counts, whether or not it has a reply. The fault fires only when
      // the count equals arg1, so an unplug acts once.
      if (++heard_[i] != f.arg1) continue;
      gone_ = true;
    } else if (bytes.empty()) {
      // Besides a command with no reply, this also skips every byte fault that comes after Silent
      // has cleared the bytes.
      continue;  // nothing to spoil
    }
    // Byte faults sort before Late, so the first timing fault to act turns the finished bytes into
    // the plan's first, undelayed piece. An unplug with no reply still sets planned, which leaves
    // a plan holding only its end piece.
    if (f.kind >= Fault::Late && !planned) {
      if (!bytes.empty()) plan.push_back(Piece{0, bytes, false});
      planned = true;
    }
    switch (f.kind) {
      case Fault::Silent:
        bytes.clear();
        break;
      case Fault::Flood:
        // The flood is arg1 bytes in all: one LF, then arg1−1 'Z's. The default 1100 gives an LF
        // followed by 1099 'Z's.
        bytes = std::string(1, static_cast<char>(link::kLf)) + std::string(static_cast<size_t>(f.arg1 - 1), 'Z');
        break;
      case Fault::Short: {
        const std::string payload = Payload(bytes);
        // A continue inside the switch also skips the entry in applied, so applied names only the
        // faults that changed something.
        if (payload.empty()) continue;
        bytes = link::ReplyFrame(std::string_view(payload).substr(0, payload.size() - 1));
        break;
      }
      case Fault::Long:
        bytes = link::ReplyFrame(Payload(bytes) + "0");
        break;
      case Fault::BadSum:
        if (bytes.size() < 4) continue;
        // The two checksum characters, at size−3 and size−2, are replaced with the hex of the true
        // checksum XOR FF.
        bytes.replace(bytes.size() - 3, 2, link::ByteToHex(TrueChecksum(bytes) ^ 0xFF));
        break;
      case Fault::Lower:
        if (bytes.size() < 4) continue;
        for (size_t k = bytes.size() - 3; k < bytes.size() - 1; ++k)
          bytes[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(bytes[k])));
        break;
      case Fault::Stray:
        bytes.insert(bytes.begin(), '#');
        break;
      case Fault::Late:
        // The plan is empty only when there was no reply to put in it, and then Late and Split
        // have nothing to act on.
        if (plan.empty()) continue;
        plan.front().delayMs += static_cast<uint32_t>(f.arg1);
        break;
      case Fault::Split: {
        if (plan.empty()) continue;
        Plan pieces;
        for (const Piece& p : plan) {
          for (size_t k = 0; k < p.bytes.size(); k += static_cast<size_t>(f.arg1)) {
            // Each piece keeps its own delay on its first chunk, and every later chunk waits arg2.
            // For example, a 10-byte reply with late:200 and split:4:30 becomes chunks of 4, 4 and
            // 2 bytes sent after 200, 30 and 30 ms.
            const uint32_t delay = k == 0 ? p.delayMs : static_cast<uint32_t>(f.arg2);
            pieces.push_back(Piece{delay, p.bytes.substr(k, static_cast<size_t>(f.arg1)), false});
          }
        }
        plan = std::move(pieces);
        break;
      }
      case Fault::Unplug:
        // The end piece goes last and follows the reply after arg2 ms.
        plan.push_back(Piece{static_cast<uint32_t>(f.arg2), {}, true});
        break;
    }
    if (applied) applied->push_back(FaultName(f.kind));
  }
  // With no timing fault, the possibly altered reply goes out at once as one piece. An empty reply
  // leaves the plan empty, so nothing is sent.
  if (!planned && !bytes.empty()) plan.push_back(Piece{0, bytes, false});
  return plan;
}

}  // namespace kestrin::sim
