// Visits from tag reads: who arrived, who left, and how long they stayed.
//
// The engine is pure: it has no clock of its own and no threads. The caller
// gives it every read with the time of the read, tells it when the stream of
// reads is lost and when it is back, and calls advance() now and then so that
// a tag that is no longer read can be found gone. All times are milliseconds
// on one timeline of the caller's (a steady clock, or virtual time in tests);
// the engine only compares and subtracts them. Events carry the same timeline.
//
// Arrive. A tag that is not present becomes present when it has been read
//   `minReads` times (default 1) within `absentAfterMs` of the first of those
//   reads; the arrive is decided at that read. Reads that do not reach
//   minReads in time are forgotten after absentAfterMs without a read.
//
// Leave. A present tag leaves when it has not been read for its absence time;
//   the leave is decided by the first advance() (or read() of that tag) at or
//   after that moment, and carries the visit's first and last read and its
//   read count. The dwell is last minus first.
//
// The absence time. The reader answers one tag per poll, so a tag among many
// is read only every so often: with 30 tags in the field, about every 3 s,
// and a read lost now and then makes a gap of two or three such turns. The
// absence time of a tag is therefore
//
//     max(absentAfterMs, kRevisitFactor x revisit)
//
// where revisit is the larger of
//   - the tag's own usual interval between reads: a running mean of its gaps
//     within the visit (each new gap weighs kGapWeight), and
//   - the stream's pace times the tags present: a running mean of the gaps
//     between any two consecutive reads of the stream (gaps longer than
//     absentAfterMs are silences, not pace, and are left out), times the
//     number of tags present (averaged the same way). This covers a tag that
//     has just arrived and has no gaps of its own yet.
// The absence time is reckoned at each read of the tag from the estimates
// then, and reckoned again when it runs out, from the estimates of that
// moment: the tag leaves only when both have run out. So the first tags of a
// crowd that enters together, read when few others were known, are given the
// revisit of the whole crowd before they can leave.
// With 30 tags and 20 % loss, each read about every 3.4 s, it is about 34 s
// (8 x 1.25 turns), up to about 40 s after a run of lost reads.
// With kRevisitFactor 8 a tag with 20 % of its reads lost leaves by mistake
// only after about ten lost turns in a row (0.2^9, once in two million reads).
//
// Outages. A stream that cannot be seen is not an absence: between
// streamLost() and streamBack() no tag leaves, and the clock of absence stands
// still. A tag present before an outage of any length leaves only when it has
// not been read for its absence time counted on the stream's own time, that
// is, after the stream came back; its leave then carries its real last read.
// An outage therefore never gives a leave and arrive pair. Gaps across an
// outage count only their time outside it. A read while the stream is lost
// means that it is back.
//
// Bound. The engine keeps at most maxTags tags (present ones and ones that are
// being read towards minReads). A new tag beyond them takes the place of the
// one not read for the longest time, which is dropped without a leave event
// and counted in dropped(). A caller with a bound of its own forgets the tags
// it drops (forget()), so that the engine never drops one the caller keeps.
//
// Persistence. present() gives the present set, each visit with the tag's
// learned interval between reads; restore() puts a saved set back, as after
// a restart. A restored tag is present without a new arrive and keeps its
// learned interval: a read continues its visit; when it is not read, it
// leaves once, its absence time counted from the restore (as after an
// outage), with the last read that was saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin::presence {

// A tag's absence time is at least this many times its usual revisit interval.
inline constexpr int kRevisitFactor = 8;
// Each new gap weighs 1/kGapWeight in a running mean of gaps: enough to learn a
// tag's pace in a few dozen turns, and a run of lost reads raises its absence
// time only a little.
inline constexpr int kGapWeight = 32;
// The default bound of the tags kept.
inline constexpr size_t kDefaultMaxTags = 100000;

struct Options {
  int64_t absentAfterMs = 10000;
  int minReads = 1;
  size_t maxTags = kDefaultMaxTags;
};

// One visit of a tag: while it is present, and as a leave reports it.
struct Visit {
  std::string tag;
  int64_t arrived = 0;  // when the arrive was decided
  int64_t first = 0;    // the first read of the visit
  int64_t last = 0;     // the last read so far
  uint64_t reads = 0;   // reads in the visit
  int64_t gapMs = 0;    // the tag's usual interval between reads, as learned; 0: none yet
  bool operator==(const Visit&) const = default;
};

struct Event {
  enum class Kind : uint8_t { Arrive, Leave };
  Kind kind = Kind::Arrive;
  int64_t time = 0;  // when it was decided
  Visit visit;       // an arrive: the visit so far; a leave: the whole visit
  int64_t dwellMs() const { return visit.last - visit.first; }
  bool operator==(const Event&) const = default;
};

class Engine {
 public:
  explicit Engine(Options options = {});

  // A read of `tag` at `now`. Appends the events it decides to *events: a
  // leave of this tag first when it was overdue, then its arrive.
  void read(std::string_view tag, int64_t now, std::vector<Event>* events);
  // Decides the leaves due at `now` (none while the stream is lost), in the
  // order of the tags' last reads.
  void advance(int64_t now, std::vector<Event>* events);
  // The stream of reads is lost or paused from `now`, or back at `now`.
  void streamLost(int64_t now);
  void streamBack(int64_t now);
  bool streamIsLost() const { return lost_; }

  // The tags present now, in no particular order.
  std::vector<Visit> present() const;
  // Makes the saved visits present at `now` without arrives (see above);
  // tags already kept are left as they are.
  void restore(const std::vector<Visit>& visits, int64_t now);
  // Drops `tag` as if it had never been read: no leave event, and not counted
  // in dropped() (the caller counts it). A later read of it is a new arrive.
  void forget(std::string_view tag);

  size_t presentCount() const { return present_; }
  uint64_t dropped() const { return dropped_; }
  // The absence time a present tag has now, in ms; 0 for a tag not present.
  int64_t absenceMs(std::string_view tag) const;
  const Options& options() const { return options_; }

 private:
  struct Entry {
    int64_t first = 0;     // the first read (of the visit, or of the reads towards minReads)
    int64_t last = 0;      // the last read
    int64_t arrived = 0;   // when the arrive was decided (present only)
    int64_t seen = 0;      // the last read on the stream's time
    uint64_t reads = 0;
    int64_t absence = 0;   // ms; from the last read, raised when it runs out
    int32_t gapMean = 0;   // running mean of the gaps in the visit, ms; 0: none yet
    bool present = false;
  };
  using Map = std::unordered_map<std::string, Entry>;

  int64_t streamTime(int64_t now) const { return now - paused_; }
  int64_t absenceFor(const Entry& e) const;
  // Whether a kept tag's leave (or its forgetting) is due at stream time
  // `at`; a present tag's absence time is decided again first.
  bool due(Entry& e, int64_t at) const;
  int64_t dueOf(const Entry& e) const { return e.seen + (e.present ? e.absence : options_.absentAfterMs); }
  Event leave(const std::string& tag, const Entry& e, int64_t now) const;
  void makeRoom();

  Options options_;
  Map tags_;
  size_t present_ = 0;
  uint64_t dropped_ = 0;
  bool lost_ = false;
  int64_t lostAt_ = 0;
  int64_t paused_ = 0;         // total time the stream was lost, ms
  int64_t lastRead_ = -1;      // the stream's last read, on its time; -1: none
  double paceMean_ = 0;        // running mean of the stream's gaps, ms
  int paceSamples_ = 0;        // gaps in it, up to kGapWeight
  int64_t earliestDue_ = 0;    // no tag is due before this (stream time); dues only grow
};

}  // namespace kestrin::presence
