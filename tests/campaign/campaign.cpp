/*
 * Drives the reader controller through a fake view, an in-memory port and a virtual clock against
 * a simulated reader, drawing operator steps and wire faults from one seeded generator, and counts
 * broken invariants. Campaign wires these together: the port's responder sends each frame to
 * respond(), where the model answers and a drawn FaultSet distorts the answer; the link's traffic
 * observer feeds record(); and every wait in an operation reaches service() through the view.
 * run() repeats runStep() until the exchange budget or the replay step is reached. After each
 * step, checkAlways() inspects the port events, the store writes and the view, then clears them
 * for the next step.
 */
#include "campaign/campaign.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "app/controller.h"
#include "i18n/catalogue.h"
#include "i18n/language.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/protocol.h"
#include "link/traffic.h"
#include "reader/window_context.h"
#include "reader/window_operation.h"
#include "sim/faults.h"
#include "sim/reader_model.h"
#include "support/fake_view.h"
#include "support/memory_port.h"
#include "text/text.h"

namespace kestrin::campaign {

// record() flags any exchange that takes longer than the frame pauses plus the reply timeout plus
// one millisecond.
uint32_t ExchangeLimitMs() { return kFramePausesMs + link::kReplyTimeoutMs + 1; }

namespace {

using link::MemoryPort;
using link::TrafficRecord;
using testing::FakeView;

// checkScan() requires a found reader to be at this port number; its device name follows the map's
// "/dev/ttyK" + number pattern.
constexpr int kReaderPort = 3;
// The constructor adds this device, so it opens, but respond() never answers on it.
constexpr int kSilentPort = 5;  // a device that answers nothing
const std::string kReaderDevice = "/dev/ttyK3";
const std::string kSerial = "KT000123";

// The generator: splitmix64, the same sequence on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // Each call adds a fixed odd constant to the state and mixes the result, so a seed fixes every
  // later draw and a replay reaches the same step.
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // The draw is true for results 0..per1000-1 out of 0..999, so chance(40) is 4% and chance(500)
  // is one half.
  bool chance(int per1000) { return below(1000) < per1000; }

 private:
  uint64_t s_;
};

// A settings store that keeps every write.
struct RecordingStore : SettingsStore {
  // Each write keeps a copy of the state as it was passed in, so checkAlways() can judge its
  // values after later steps change state_.
  struct Write {
    bool scan;
    SharedState values;
    // For a scan write this holds whatever whereNow() returned at the moment of saving; empty
    // means the write passed scanWriteProblem().
    std::string where;  // a scan write: what the port was doing then (see whereNow)
  };
  std::vector<Write> writes;
  std::function<std::string()> whereNow;
  // Loads nothing, so the campaign starts from SharedState's own defaults.
  void LoadSettings(SharedState&) override {}
  bool SaveScanSettings(const SharedState& s) override {
    writes.push_back({true, s, whereNow()});
    return true;
  }
  void SaveLanguage(const SharedState& s) override { writes.push_back({false, s, {}}); }
};

// Thrown from service() to unwind out of an operation that keeps servicing with no time passing;
// run() catches it and ends the campaign.
struct Stalled {};

// The link calls serviceEvents() while it waits; the fake view's onService then runs
// Campaign::service().
struct ViewHook : link::EventHook {
  FakeView* view = nullptr;
  void serviceEvents() override { view->serviceEvents(); }
};

struct Observer : link::TrafficObserver {
  std::function<void(const TrafficRecord&)> onRecord;
  void record(const TrafficRecord& r) override { onRecord(r); }
};

// Only uppercase hex digits count, so a command with lowercase hex fails IsProtocolCommand().
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool All(std::string_view s, bool (*f)(char)) { return std::all_of(s.begin(), s.end(), f); }

// True when the command text has one of the protocol's forms. The serial
// number of the reader-ID command and the exciter IDs are sent as the reader
// last reported them ("shown exactly as received"), so only their lengths are
// fixed; no command may hold a framing byte.
bool IsProtocolCommand(const std::string& c) {
  if (link::HasFramingByte(c)) return false;
  // The fixed forms are tested first, so the bare RSSI and exciter commands pass here before the
  // length rules below are applied to their longer set forms.
  for (const char* fixed : {link::kCmdReaderInfo, link::kCmdVersion, link::kCmdReset, link::kCmdFactory,
                            link::kCmdTagRead, link::kCmdRssi, link::kCmdExciter})
    if (c == fixed) return true;
  const std::string_view v(c);
  auto starts = [&](const char* p) { return v.substr(0, 4) == p; };
  // A prefix of four, eight serial characters and two for the ID make 14; the content itself is
  // not checked.
  if (starts(link::kCmdSetId)) return v.size() == 4 + 8 + 2;
  // One hex digit must select one of the twelve serial settings: a final "B" (11) passes and "C"
  // (12) fails.
  if (starts(link::kCmdSetSpeed)) return v.size() == 5 && link::HexDigit(v[4]) >= 0 && link::HexDigit(v[4]) < 12;
  if (starts(link::kCmdWriteRegister)) {
    // A prefix of four, then two hex register digits, "01" and two hex value digits. For example,
    // register digits "1A" give 1*16+10 = 26, which must be one of the four writable registers.
    if (v.size() != 10 || v.substr(6, 2) != "01" || !All(v.substr(4), IsHex)) return false;
    const int reg = link::HexDigit(v[4]) * 16 + link::HexDigit(v[5]);
    return reg == link::kRegAddress || reg == link::kRegFrequency || reg == link::kRegChannel ||
           reg == link::kRegGain;
  }
  if (starts(link::kCmdRssi)) return v.size() == 6 && All(v.substr(4), IsHex);
  // A prefix of four plus two four-character exciter IDs; their characters are not checked.
  if (starts(link::kCmdExciter)) return v.size() == 4 + 4 + 4;
  return false;
}

// These are the bars that scroll() picks from.
constexpr Ctl kBars[] = {Ctl::sbID,         Ctl::sbRSSI,      Ctl::sbExciterID1, Ctl::sbExciterID2,
                         Ctl::sbGainLevel,  Ctl::sbAddr,      Ctl::sbFreq,       Ctl::sbChannel};
// Controls that tag reading locks and must give back.
constexpr Ctl kLocked[] = {Ctl::btnExit, Ctl::btnScan, Ctl::btnFactory, Ctl::btnID, Ctl::btnBaudRate,
                           Ctl::gbDefault, Ctl::btnEng, Ctl::btnGB, Ctl::btnBIG5};

// Members are declared so that each is built from ones above it: clock, port, map and hook before
// the link, and the link, view, state and store before the context and controller.
class Campaign {
 public:
  explicit Campaign(const Options& o) : options_(o), rng_(o.seed) {
    report_.seed = o.seed;
    // Every port number maps to a device name, but only two devices exist, so opening any other
    // port fails.
    for (int n = link::kFirstPort; n <= link::kLastPort; ++n) map_.set(n, "/dev/ttyK" + std::to_string(n));
    port_.addDevice(kReaderDevice);
    port_.addDevice("/dev/ttyK" + std::to_string(kSilentPort));
    hook_.view = &view_;
    view_.onChanged = [this](Ctl bar) { controller_.changed(bar); };
    view_.onService = [this] { service(); };
    observer_.onRecord = [this](const TrafficRecord& r) { record(r); };
    store_.whereNow = [this] { return scanWriteProblem(); };
    link_.setTrafficObserver(&observer_);
    port_.setResponder([this](const std::string& device, const std::string& spec,
                              const link::CommandScanner::Command& frame) {
      return respond(device, spec, frame);
    });
    // All callbacks are in place before FormShow runs, so anything it changes already reaches the
    // controller.
    FormShow(view_, 0);
  }

  Report run() {
    for (;;) {
      // When replaying, the run stops at the given step. Otherwise it stops once the reported
      // exchanges reach the budget; this is checked only between steps, so the last step may
      // overshoot.
      if (options_.replayTo ? step_ >= options_.replayTo : report_.exchanges >= options_.exchanges) break;
      // The step number rises before the step runs, so steps count from 1, and violations and
      // traces carry that number.
      ++step_;
      try {
        runStep();
      } catch (const Stalled&) {
        // The operation is stuck in the middle: nothing after it can be
        // trusted, so the campaign ends here.
        violate("virtual time stands still: an operation waits in a loop that never ends");
        break;
      }
    }
    report_.steps = step_;
    // The report gives only the virtual time spent after the clock's starting value.
    report_.virtualMs = clock_.nowMs() - kStart;
    return report_;
  }

 private:
  static constexpr uint32_t kStart = 10000;

  // ---- The reader and its faults --------------------------------------------

  std::vector<MemoryPort::Chunk> respond(const std::string& device, const std::string& spec,
                                         const link::CommandScanner::Command& frame) {
    std::vector<MemoryPort::Chunk> out;
    // Only the reader's device ever replies.
    if (device != kReaderDevice) return out;
    const std::optional<link::SerialParameters> line = link::ParseSerialParameters(spec);
    std::optional<std::string> reply;
    // The model answers only when the port's setting parses and its baud equals the model's;
    // otherwise the reply stays empty, but faults are still drawn for the frame.
    if (line && line->baud == model_.baud()) reply = model_.respond(frame);
    sim::FaultSet faults = drawFaults();
    std::vector<std::string> applied;
    const sim::Plan plan = faults.plan(frame.text, reply, &applied);
    for (const std::string& a : applied) ++report_.faults[a];
    // The first piece gets a 1..4 ms reply time on top of its own delay, and later pieces keep
    // only their own delays. For example, base 2 with delays 0 and 5 places the pieces at 2 ms and
    // 7 ms.
    uint32_t base = 1 + static_cast<uint32_t>(rng_.below(4));  // the reader's own reply time
    uint32_t at = 0;
    for (const sim::Piece& p : plan) {
      out.push_back({p.delayMs + base, p.bytes, p.vanish});
      at += p.delayMs + base;
      base = 0;
      // A vanishing piece marks when the device leaves (now plus its offset) and a return 0..3999
      // ms after that.
      if (p.vanish) {
        vanishAt_ = clock_.nowMs() + at;
        returnAt_ = *vanishAt_ + static_cast<uint32_t>(rng_.below(4000));
      }
    }
    return out;
  }

  sim::FaultSet drawFaults() {
    sim::FaultSet set;
    const int r = rng_.below(100);
    // A draw of 0..54 adds no fault (55%), 55..89 adds one (35%), and 90..99 adds two (10%).
    const int count = r < 55 ? 0 : r < 90 ? 1 : 2;
    // Unplugging is rarer: each one costs a reading its port for a while.
    static constexpr sim::Fault::Kind kKinds[] = {
        sim::Fault::Silent, sim::Fault::Flood, sim::Fault::Short, sim::Fault::Long, sim::Fault::BadSum,
        sim::Fault::Lower,  sim::Fault::Stray, sim::Fault::Late,  sim::Fault::Split};
    for (int i = 0; i < count; ++i) {
      sim::Fault f;
      // An unplug is drawn 4% of the time per fault, and never while an earlier vanish is still
      // pending.
      if (rng_.chance(40) && !vanishAt_) {
        f.kind = sim::Fault::Unplug;
        f.arg1 = 1;
        f.arg2 = rng_.below(150);
      } else {
        // The other nine kinds are equally likely; only three of them get arguments, drawn from
        // the ranges below.
        f.kind = kKinds[rng_.below(9)];
        switch (f.kind) {
          case sim::Fault::Flood: f.arg1 = 1025 + rng_.below(600); break;
          case sim::Fault::Split:
            f.arg1 = 1 + rng_.below(8);
            f.arg2 = rng_.below(70);
            break;
          case sim::Fault::Late: f.arg1 = rng_.below(260); break;
          default: break;
        }
      }
      set.add(f);
    }
    return set;
  }

  // The device goes when its vanish came, also when the port was closed
  // before the vanish reached it; it comes back at returnAt_.
  void deviceComesAndGoes() {
    if (!vanishAt_ || clock_.nowMs() < *vanishAt_) return;
    // While the reader's device is still open, its removal waits for the port to close.
    if (port_.isOpen() && port_.device() == kReaderDevice) return;  // the vanish is on its way
    if (!gone_) {
      port_.removeDevice(kReaderDevice);
      gone_ = true;
    }
    // The device returns only after returnAt_ and with no port open; clearing vanishAt_ lets the
    // next unplug be drawn.
    if (clock_.nowMs() >= returnAt_ && !port_.isOpen()) {
      port_.addDevice(kReaderDevice);
      vanishAt_.reset();
      gone_ = false;
      ++report_.faults["return"];
    }
  }

  // ---- Traffic ---------------------------------------------------------------

  void record(const TrafficRecord& r) {
    // Only exchanges are counted and checked; other records pass through untouched.
    if (r.kind != TrafficRecord::Exchange) return;
    ++report_.exchanges;
    ++report_.exchangeOutcomes[link::EndingWord(r.ending)];
    report_.longestExchangeMs = std::max(report_.longestExchangeMs, r.durationMs);
    if (r.durationMs > ExchangeLimitMs())
      violate("an exchange took " + std::to_string(r.durationMs) + " ms (limit " +
              std::to_string(ExchangeLimitMs()) + "): " + Printable(r.sent));
    // A lost exchange may or may not have put its frame on the wire, so it widens the allowed
    // frame count. Not-sent exchanges add nothing, and every other ending must match exactly one
    // frame.
    if (r.ending == TrafficRecord::Lost) ++framesMaybe_;
    if (r.ending != TrafficRecord::NotSent && r.ending != TrafficRecord::Lost) ++framesReported_;
    if (r.ending != TrafficRecord::NotSent) {
      if (r.sent.size() < 4 || r.sent.front() != '\t' || r.sent.back() != '\r')
        violate("a frame sent without its TAB and CR");
      else if (link::HasFramingByte(r.sent.substr(1, r.sent.size() - 2)))
        violate("a command frame holds TAB, CR or LF inside");
    }
    // A poll counts only during a tag-reading step, and only when the tag-read command starts
    // right after the TAB. Polls after the stop click are also counted on their own.
    if (reading_ && r.sent.find(link::kCmdTagRead) == 1) {
      ++polls_;
      if (stopClicked_) ++pollsAfterStop_;
    }
    if (trace()) *trace() << "  exchange " << link::EndingWord(r.ending) << " " << r.durationMs
                          << " ms: " << Printable(r.sent) << " -> " << Printable(r.received.substr(0, 40))
                          << "\n";
  }

  // Empty when a scan writes its settings from the sweep's find: the port
  // is open on the device and at the parameters being written, and this open
  // is not the scan's first try at the port in use.
  std::string scanWriteProblem() {
    // port_.events is cleared at the end of every step, so this counts only the open attempts of
    // the current step. For example, a scan started at port 3 (scanFrom_ 3) that succeeds on its
    // first open has tries 1 and is reported as a problem.
    const MemoryPort::Event* last = nullptr;
    int tries = 0;
    for (const MemoryPort::Event& e : port_.events) {
      if (e.kind == MemoryPort::Event::Open || e.kind == MemoryPort::Event::OpenFailed) {
        ++tries;
        last = &e;
      }
    }
    if (!port_.isOpen() || !last || last->kind != MemoryPort::Event::Open) return "no port open";
    // The expected device is rebuilt from ScanCommNo, and an Open event's data holds the setting
    // it opened at.
    if (last->device != "/dev/ttyK" + std::to_string(state_.ScanCommNo) || last->data != state_.ScanBaudRate)
      return "the port open is " + last->device + " " + last->data;
    if (tries == 1 && scanFrom_ > 0) return "found at the port in use, not by the sweep";
    return {};
  }

  // ---- Servicing: what happens while an operation waits -----------------------

  void service() {
    // Every wait lets virtual time pass; servicing again and again at the same
    // moment is a loop that would never end.
    if (clock_.nowMs() != lastServiceAt_) {
      lastServiceAt_ = clock_.nowMs();
      stalledServices_ = 0;
    } else if (++stalledServices_ > 100000) {
      throw Stalled{};
    }
    deviceComesAndGoes();
    // Outside a reading, or when re-entered from a click below, only the device's coming and going
    // is handled.
    if (!reading_ || !state_.TagReading || inService_) return;
    // Not re-entered: a click handled here may wait and service again.
    inService_ = true;
    // The stop is clicked once: when the poll target is reached, or after 30 s of virtual time
    // since the reading began.
    if (!stopClicked_ && (polls_ >= stopAfterPolls_ || clock_.nowMs() - readingSince_ > 30000)) {
      stopClicked_ = true;
      note("stop click after " + std::to_string(polls_) + " polls");
      controller_.click(Ctl::btnReadCard);
    } else if (rng_.below(40) == 0) {
      static constexpr Ctl kKeys[] = {Ctl::btnAddr, Ctl::btnFreq, Ctl::btnChannel};
      const Ctl b = kKeys[rng_.below(3)];
      note(std::string("click while reading: ") + CtlName(b));
      const int tones = static_cast<int>(view_.tones.size());
      controller_.click(b);
      ++report_.operations[std::string(CtlName(b)) + " while reading " + outcome(tones)];
      checkWindowBack("after " + std::string(CtlName(b)) + " while reading", false);
    } else if (rng_.below(40) == 0) {
      scroll();
    }
    inService_ = false;
  }

  // ---- Steps -----------------------------------------------------------------

  void runStep() {
    traceJournal_ = view_.journal.size();
    // The operator pauses 0..1499 ms of virtual time before each step.
    clock_.advance(static_cast<uint32_t>(rng_.below(1500)));  // the operator's pause
    deviceComesAndGoes();
    const std::string msgBefore = view_.caption(Ctl::pnMsg);
    const size_t writesBefore = store_.writes.size();
    const int tones = static_cast<int>(view_.tones.size());
    // 0..39 clicks an operation row (40%), 40..51 scans (12%), 52..71 reads tags (20%), 72..81
    // scrolls (10%), 82..87 picks a language, 88..93 picks a serial setting, and 94..99 toggles
    // the lock (6% each).
    const int r = rng_.below(100);
    std::string kind;
    std::vector<int> rows;  // the rows pnMsg may show afterwards; empty: unchanged
    bool anyRow = false;
    if (r < 40) {
      const reader::OperationRows& op = reader::kOperationRows[rng_.below(static_cast<int>(reader::kOperationRows.size()))];
      kind = CtlName(op.button);
      note("click " + kind);
      controller_.click(op.button);
      // The panel may show the no-reader row, the row's success message or its error message.
      rows = {reader::kNoReaderRow, op.ok, op.error};
      const std::string o = outcome(tones);
      ++report_.operations[kind + " " + o];
      const std::string& msg = view_.caption(Ctl::pnMsg);
      const bool ok = msg == Row(op.ok);
      if ((o == "ok") != ok) violate(kind + ": the tone and the message disagree (" + o + ")");
      if (o == "ok" && view_.color(Ctl::shComm) != Color::Yellow) violate(kind + ": ok, but the lamp is not yellow");
      if (o != "ok" && view_.color(Ctl::shComm) != Color::Red) violate(kind + ": failed, but the lamp is not red");
      checkWindowBack("after " + kind, true);
    } else if (r < 52) {
      kind = "btnScan";
      view_.lock = rng_.chance(500);
      note(std::string("click btnScan, lock ") + (view_.lock ? "on" : "off"));
      // The port in use before the scan lets scanWriteProblem() reject a find made on the scan's
      // first try at that port.
      scanFrom_ = state_.ScanCommNo;
      controller_.click(Ctl::btnScan);
      checkScan();
      ++report_.operations[std::string("btnScan ") + (view_.lock ? "locked " : "") +
                           (state_.ReaderFound ? "found" : "not found")];
      anyRow = true;  // checked in checkScan
      rows = {};
    } else if (r < 72) {
      kind = "btnReadCard";
      reading_ = true;
      stopClicked_ = false;
      polls_ = pollsAfterStop_ = 0;
      // One time in ten the reading stops after 1..200 polls; otherwise it stops after 1..20.
      stopAfterPolls_ = 1 + rng_.below(rng_.chance(100) ? 200 : 20);
      readingSince_ = clock_.nowMs();
      note("click btnReadCard, stop after " + std::to_string(stopAfterPolls_) + " polls");
      controller_.click(Ctl::btnReadCard);
      reading_ = false;
      // At most one poll may follow the stop click; this is checked only when a reader was found.
      if (state_.ReaderFound && pollsAfterStop_ > 1)
        violate(std::to_string(pollsAfterStop_) + " polls after the stop click");
      ++report_.operations["btnReadCard " + outcome(tones)];
      for (Ctl c : kLocked)
        if (!view_.enabled(c)) violate(std::string("after tag reading ") + CtlName(c) + " stays locked");
      checkWindowBack("after tag reading", false);
      anyRow = true;
    } else if (r < 82) {
      scroll();
      kind = "scroll";
    } else if (r < 88) {
      const int lang = rng_.below(3);
      kind = "language";
      note("language " + std::to_string(lang));
      ChooseLanguage(lang, state_, store_, view_);
      rows = {1};
    } else if (r < 94) {
      kind = "cmbBaudRate";
      view_.select(Ctl::cmbBaudRate, rng_.below(12));
    } else {
      kind = "chkLock";
      view_.lock = !view_.lock;
    }

    // Whatever the step, the message panel shows a catalogue row, or one with
    // its documented suffix.
    const std::string& msg = view_.caption(Ctl::pnMsg);
    // After a scan or a reading, any catalogue message passes. With no rows listed, the panel must
    // not change. Otherwise it must show one of the listed rows, in the current language.
    if (anyRow) {
      if (!IsMessage(msg)) violate(kind + ": the message panel shows \"" + Printable(msg) + "\"");
    } else if (rows.empty()) {
      if (msg != msgBefore && kind != "language") violate(kind + ": the message panel changed");
    } else if (std::none_of(rows.begin(), rows.end(), [&](int row) { return msg == Row(row); })) {
      violate(kind + ": the message panel shows \"" + Printable(msg) + "\"");
    }
    checkAlways(kind, writesBefore);
    if (trace() && step_ == options_.replayTo) {
      for (size_t i = traceJournal_; i < view_.journal.size(); ++i) *trace() << "  " << view_.journal[i] << "\n";
    }
    // Trimming happens after this step's checks have read the tones by index, so those checks
    // never see a cleared list.
    if (view_.journal.size() > 4096) view_.journal.clear();
    if (view_.tones.size() > 4096) view_.tones.clear();
    view_.selections.clear();
  }

  void scroll() {
    const Ctl bar = kBars[rng_.below(static_cast<int>(std::size(kBars)))];
    // One scroll in ten goes to -10000..9999, far outside any bar; otherwise it goes to 0..259.
    const int pos = rng_.chance(100) ? rng_.below(20000) - 10000 : rng_.below(260);
    note(std::string("scroll ") + CtlName(bar) + " to " + std::to_string(pos));
    view_.setPosition(bar, pos);
  }

  // "ok", "failed", "no reader" or "silent", from the tones and the message.
  std::string outcome(int tonesBefore) {
    std::optional<Tone> last;
    for (size_t i = static_cast<size_t>(tonesBefore); i < view_.tones.size(); ++i)
      if (view_.tones[i].ms != kToneTag.ms) last = view_.tones[i];
    if (!last) return "silent";
    if (last->hz == kToneSuccess.hz) return "ok";
    return view_.caption(Ctl::pnMsg) == Row(1) ? "no reader" : "failed";
  }

  std::string Row(int row) const { return Msg(row, state_.LanguageIndex); }

  bool IsMessage(const std::string& msg) const {
    for (int row = 0; row < kMessageRows; ++row)
      if (msg == Row(row)) return true;
    const std::string port = std::to_string(state_.ScanCommNo);
    // Rows 21-23 may carry " : #" and digits, with an optional closing parenthesis; for example,
    // row 22 followed by " : #3)".
    for (int row : {21, 22, 23}) {
      const std::string head = Row(row) + " : #";
      if (msg.rfind(head, 0) == 0) {
        std::string rest = msg.substr(head.size());
        if (!rest.empty() && rest.back() == ')') rest.pop_back();
        if (!rest.empty() && All(rest, IsDigit)) return true;
      }
    }
    return msg == Row(15) + " : " + port + " " + Row(16);
  }

  void checkScan() {
    const std::string& msg = view_.caption(Ctl::pnMsg);
    // For example, a scan ending at port 3 must show row 22 or row 23 followed by " : #3)"; "not
    // found" may also show row 24.
    const std::string suffix = " : #" + std::to_string(state_.ScanCommNo) + ")";
    if (state_.ReaderFound) {
      if (msg != Row(22) + suffix) violate("scan found the reader, but the message panel shows \"" + msg + "\"");
      if (state_.ScanCommNo != kReaderPort) violate("scan found a reader at COM" + std::to_string(state_.ScanCommNo));
      const auto line = link::ParseSerialParameters(state_.ScanBaudRate);
      if (!line || line->baud != model_.baud())
        violate("scan found the reader at " + state_.ScanBaudRate + ", but it listens at " +
                std::to_string(model_.baud()));
    } else if (msg != Row(23) + suffix && msg != Row(24)) {
      violate("scan found no reader, but the message panel shows \"" + Printable(msg) + "\"");
    }
  }

  // The window is back as the operator had it: enabled (unless `nested`
  // reading keeps its own picture), the cursor back, not busy.
  void checkWindowBack(const std::string& when, bool oneShot) {
    if (!view_.enabled(Ctl::Form)) violate(when + ": the window stays disabled");
    if (view_.hourglass) violate(when + ": the hourglass stays");
    // Only one-shot operations must have cleared the busy display; a click during a reading leaves
    // the reading's own display on.
    if (oneShot && view_.busy) violate(when + ": the busy display stays on");
  }

  void checkAlways(const std::string& kind, size_t writesBefore) {
    if (port_.isOpen()) violate(kind + ": a port is left open");
    if (state_.TagReading || controller_.tagReader().running()) violate(kind + ": tag reading still marked running");
    if (view_.hourglass) violate(kind + ": the hourglass stays");
    if (view_.busy) violate(kind + ": the busy display stays on");
    if (!view_.enabled(Ctl::Form)) violate(kind + ": the window stays disabled");
    // The index must be 0..11 and the setting text must equal that index's BaudSpecs entry.
    if (state_.ScanBaudRateNo < 0 || state_.ScanBaudRateNo >= 12 ||
        state_.ScanBaudRate != link::BaudSpecs[static_cast<size_t>(state_.ScanBaudRateNo)])
      violate(kind + ": the serial parameters in use disagree: " + state_.ScanBaudRate + " / " +
              std::to_string(state_.ScanBaudRateNo));

    // Settings: written only by a sweep's find (one write per scan at most)
    // and by each language choice, always with valid values.
    const size_t added = store_.writes.size() - writesBefore;
    for (size_t i = writesBefore; i < store_.writes.size(); ++i) {
      const RecordingStore::Write& w = store_.writes[i];
      if (w.scan) {
        const SharedState& v = w.values;
        if (kind != "btnScan") violate(kind + ": the scan settings were written");
        if (!w.where.empty()) violate("scan settings written, not by the sweep's find: " + w.where);
        if (v.ScanCommNo < link::kFirstPort || v.ScanCommNo > link::kLastPort || v.ScanBaudRateNo < 0 ||
            v.ScanBaudRateNo >= 12 ||
            v.ScanBaudRate != link::BaudSpecs[static_cast<size_t>(v.ScanBaudRateNo)])
          violate("scan settings written with invalid values: " + std::to_string(v.ScanCommNo) + " " +
                  v.ScanBaudRate + " " + std::to_string(v.ScanBaudRateNo));
      } else {
        const SharedState& v = w.values;
        if (kind != "language") violate(kind + ": the language was written");
        // The language index must be 0..2, with the flag from that language's entry.
        if (v.LanguageIndex < 0 || v.LanguageIndex > 2 || v.LanguageFlag != kLanguages[v.LanguageIndex].flag)
          violate("language written with invalid values: " + v.LanguageFlag);
      }
    }
    if (kind == "btnScan" && added > 1) violate("one scan wrote the settings " + std::to_string(added) + " times");
    if (kind == "language" && added != 1) violate("a language choice wrote the settings " + std::to_string(added) + " times");
    // Clearing the writes means the next step's checks see only that step's writes.
    store_.writes.clear();

    // The wire: every frame complete, verified and of one of the protocol's
    // forms, and exactly the frames the link reported.
    int frames = 0;
    for (const MemoryPort::Event& e : port_.events) {
      // The scanner starts fresh at each open, so a frame cut off by a close is not joined to the
      // next port's bytes.
      if (e.kind == MemoryPort::Event::Open) scanner_ = link::CommandScanner();
      if (e.kind != MemoryPort::Event::Write) continue;
      for (char ch : e.data) {
        const auto cmd = scanner_.feed(static_cast<uint8_t>(ch));
        if (!cmd) continue;
        ++frames;
        if (!cmd->checksumOk) violate(kind + ": a frame with a wrong checksum: " + Printable(cmd->raw));
        if (!IsProtocolCommand(cmd->text))
          violate(kind + ": a command of no protocol form: " + Printable(cmd->text));
      }
    }
    if (scanner_.strayBytes() != 0) violate(kind + ": bytes outside a frame on the wire");
    // An exchange whose device went away may have lost its frame on the way.
    if (frames < framesReported_ || frames > framesReported_ + framesMaybe_)
      violate(kind + ": " + std::to_string(frames) + " frames on the wire, " + std::to_string(framesReported_) +
              " reported");
    framesReported_ = framesMaybe_ = 0;
    port_.events.clear();
    clock_.sleeps.clear();
  }

  void violate(const std::string& what) {
    ++report_.violationCount;
    // Every violation is counted, but only the first 20 are kept with their steps.
    if (report_.violations.size() < 20) report_.violations.push_back({step_, what});
    if (trace()) *trace() << "  VIOLATION " << what << "\n";
  }

  std::ostream* trace() const {
    // Tracing happens only on the step being replayed, and only when a trace stream was given.
    return options_.trace && options_.replayTo && step_ == options_.replayTo ? options_.trace : nullptr;
  }
  void note(const std::string& what) {
    if (options_.trace && options_.replayTo && (step_ == options_.replayTo))
      *options_.trace << "step " << step_ << " t=" << clock_.nowMs() << ": " << what << "\n";
  }

  Options options_;
  Rng rng_;
  Report report_;
  uint64_t step_ = 0;

  // The clock starts at kStart, and run() subtracts that value again for the report.
  link::VirtualClock clock_{kStart};
  MemoryPort port_{clock_};
  link::FixedPortMap map_;
  ViewHook hook_;
  link::Link link_{port_, map_, clock_, hook_};
  FakeView view_;
  SharedState state_;
  RecordingStore store_;
  reader::Context context_{link_, view_, state_, store_};
  app::ReaderController controller_{context_};
  sim::ReaderModel model_{sim::ReaderConfig{kSerial, "07", "01.85-01", 5, {"0012D687", "FFFFFFFF", "7FFFFFFF"}, std::nullopt, 1}};
  Observer observer_;
  link::CommandScanner scanner_;

  // This is set while a vanish is pending, until the device returns; gone_ records that the device
  // has been removed.
  std::optional<uint32_t> vanishAt_;
  uint32_t returnAt_ = 0;
  bool gone_ = false;
  uint32_t lastServiceAt_ = 0;
  int stalledServices_ = 0;
  bool reading_ = false;
  bool inService_ = false;
  bool stopClicked_ = false;
  int polls_ = 0;
  int pollsAfterStop_ = 0;
  int stopAfterPolls_ = 0;
  uint32_t readingSince_ = 0;
  int framesReported_ = 0;
  int scanFrom_ = 0;
  int framesMaybe_ = 0;
  size_t traceJournal_ = 0;
};

}  // namespace

// Each call builds a new Campaign, so no state carries over between runs.
Report Run(const Options& options) { return Campaign(options).run(); }

void Print(const Report& r, std::ostream& out) {
  out << "seed " << r.seed << ": " << r.steps << " steps, " << r.exchanges << " exchanges, "
      << r.virtualMs / 1000 << " s of virtual time\n";
  out << "longest exchange: " << r.longestExchangeMs << " ms (limit " << ExchangeLimitMs() << ")\n";
  out << "exchanges by outcome:\n";
  for (const auto& [k, n] : r.exchangeOutcomes) out << "  " << k << " " << n << "\n";
  out << "faults by kind:\n";
  for (const auto& [k, n] : r.faults) out << "  " << k << " " << n << "\n";
  out << "operations by outcome:\n";
  for (const auto& [k, n] : r.operations) out << "  " << k << " " << n << "\n";
  out << "invariant violations: " << r.violationCount << "\n";
  for (const Violation& v : r.violations)
    out << "  seed " << r.seed << " step " << v.step << ": " << v.what << "\n";
  if (!r.violations.empty())
    out << "replay: fault_campaign --seed " << r.seed << " --replay-to " << r.violations.front().step << "\n";
}

}  // namespace kestrin::campaign
