// The reader scan: the port in use first, then COM1 to COM16 with the twelve
// serial parameter sets (or only the one in use while the speed is locked).
// The reader information is the scan without the sweep.
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/reader_ops.h"
#include "reader/scan_steps.h"

namespace kestrin::reader {

namespace {

// Keeps a port that did not open (each once) in the outcome and tells it.
void NoteSkipped(OpContext& c, Outcome& o, int port, const link::OpenError& e) {
  c.told().portNotOpened(port, e);
  if (e.kind == link::OpenError::NotMapped) return;
  for (const auto& [n, error] : o.skipped)
    if (n == port && error.kind == e.kind && error.device == e.device && error.reason == e.reason) return;
  o.skipped.emplace_back(port, e);
}

void NotOpened(OpContext& c, Outcome& o, int port, const Error& why) {
  o.status = Status::PortNotOpened;
  o.openError = link::OpenErrorOf(why);
  NoteSkipped(c, o, port, o.openError);
}

// The port in use, then the sweep: true when a reader answered the probe.
bool FindReader(OpContext& c, const ScanOptions& options, Outcome& o) {
  SharedState& s = c.state;
  bool found = false;
  if (s.ScanCommNo > 0) {
    const Result<ProbeAt> at = TryProbe(c, s.ScanCommNo, s.ScanBaudRateNo, s.ScanBaudRate, kStoredTries, {});
    if (!at) {
      NotOpened(c, o, s.ScanCommNo, at.error());
      o.device = o.openError.device;
    } else {
      o.device = c.link.openedDevice();
    }
    found = at.value_or(ProbeAt::Silent) == ProbeAt::Answered;
  }
  const auto locked = [&options] { return options.lockSpeed && options.lockSpeed(); };
  for (int port = link::kFirstPort; options.sweep && port <= link::kLastPort && !found; ++port) {
    for (int index = 0; index < static_cast<int>(BaudSpecs.size()); ++index) {
      if (locked()) index = s.ScanBaudRateNo;
      const std::string& spec = BaudSpecs[static_cast<size_t>(index)];
      const Result<ProbeAt> at = TryProbe(c, port, index, spec, kSweepTries, [&] {
        s.ScanCommNo = port;
        s.ScanBaudRate = spec;
        s.ScanBaudRateNo = index;
        o.saved = c.settings.SaveScanSettings(s);
      });
      if (!at) {
        NoteSkipped(c, o, port, link::OpenErrorOf(at.error()));
        break;
      }
      found = *at == ProbeAt::Answered;
      if (found || locked()) break;
    }
  }
  return found;
}

}  // namespace

Outcome Scan(OpContext& c, const ScanOptions& options) {
  SharedState& s = c.state;
  Outcome o;
  s.ReaderFound = false;
  // Without the sweep, a reader not found is the port in use not answering,
  // or not opening.
  o.status = Status::NoAnswer;
  const bool found = FindReader(c, options, o);
  o.port = s.ScanCommNo;
  o.speed = s.ScanBaudRate;
  if (!found) {
    if (options.sweep) o.status = Status::NoReader;
    return o;
  }
  o.device = c.link.openedDevice();
  o.answeredProbe = true;
  o.serial = link::Field(c.link.ReplyText, link::kSerialField);
  o.id = link::Field(c.link.ReplyText, link::kReaderIdField);
  c.told().readerAnswered(o);

  o.status = Status::NoAnswer;
  const Result<VersionAt> at = RequestVersion(
      c, s.ScanCommNo, s.ScanBaudRate,
      [&](const std::string& version) {
        o.version = version;
        o.status = Status::Done;
        s.ReaderFound = true;
        c.told().versionRead(o);
      },
      &o.portLost);
  if (!at) NotOpened(c, o, s.ScanCommNo, at.error());
  return o;
}

Outcome ReaderInfo(OpContext& c) { return Scan(c, {false, {}}); }

// The window's scan.

namespace {

// " : #3", the port suffix of the scan's messages.
std::string PortSuffix(int port) { return " : #" + std::to_string(port); }

// The scan's progress as the window shows it.
class ScanShown : public OperationEvents {
 public:
  ScanShown(Context& c, OperationScope& scope) : c_(c), v_(c.view), scope_(scope) {}
  void trying(int, int index) override { v_.select(Ctl::cmbBaudRate, index); }
  void probing(int port) override { v_.setCaption(Ctl::pnMsg, Row(c_, 21) + PortSuffix(port)); }
  // Why ports were skipped, a port tried twice named twice; told only when
  // no reader was found.
  void portNotOpened(int port, const link::OpenError& e) override {
    if (e.kind == link::OpenError::NotMapped) return;
    if (!notes_.empty()) notes_ += "\n";
    notes_ += DescribeOpenFailure(port, e, c_.state.LanguageIndex);
  }
  void readerAnswered(const Outcome& o) override {
    v_.select(Ctl::cmbBaudRate, c_.state.ScanBaudRateNo);
    v_.setCaption(Ctl::pnSerial, Row(c_, 18) + " : " + o.serial);
    v_.setCaption(Ctl::pnID, o.id);
    // A reader ID that is not two digits is shown as received; the scroll
    // bar stays where it is.
    if (IsTwoDigits(o.id)) v_.setPosition(Ctl::sbID, std::stoi(o.id));
  }
  void versionRead(const Outcome& o) override {
    v_.setCaption(Ctl::pnVersion, Row(c_, 20) + " : " + o.version);
    v_.setCaption(Ctl::pnMsg, Row(c_, 22) + PortSuffix(c_.state.ScanCommNo) + ")");
    scope_.endBusy();
    v_.setColor(Ctl::shComm, Color::Yellow);
  }
  const std::string& notes() const { return notes_; }

 private:
  Context& c_;
  View& v_;
  OperationScope& scope_;
  std::string notes_;
};

// The result: the lamp, the message and the tone.
void ShowEnd(Context& c, OperationScope& scope, Outcome& o) {
  View& v = c.view;
  if (o.ok()) {
    o.row = 22;
    v.beep(kToneSuccess);
    return;
  }
  if (o.answeredProbe) {
    o.row = 23;
    v.setCaption(Ctl::pnMsg, Row(c, 23) + PortSuffix(c.state.ScanCommNo) + ")");
  } else {
    o.row = 24;
    v.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
    v.setCaption(Ctl::pnMsg, Row(c, 24));
  }
  scope.endBusy();
  v.setColor(Ctl::shComm, Color::Red);
  v.beep(kToneFailure);
}

Outcome ScanInWindow(Context& c, bool sweep) {
  View& v = c.view;
  OperationScope scope(c, OperationScope::Busy);
  v.setDetail(Ctl::pnMsg, {});
  v.setCaption(Ctl::pnMsg, Row(c, 17) + " ....");
  v.setCaption(Ctl::pnSerial, Row(c, 18) + " : ________");
  v.setCaption(Ctl::pnVersion, Row(c, 20) + " : __.__-__");
  v.setCaption(Ctl::pnID, "__");
  c.serviceEvents();

  ScanShown shown(c, scope);
  OpContext ops = c.ops(&shown);
  // The box beside the speed list is looked at before every setting.
  Outcome o = Scan(ops, {sweep, [&v] { return v.checked(Ctl::chkLock); }});
  ShowEnd(c, scope, o);
  v.setDetail(Ctl::pnMsg, c.state.ReaderFound ? std::string() : shown.notes());
  return o;
}

}  // namespace

void sbIDChange(Context& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", c.view.position(Ctl::sbID));
  c.view.setCaption(Ctl::pnID, buf);
}

Outcome btnScanClick(Context& c) { return ScanInWindow(c, true); }

Outcome ReaderInfoClick(Context& c) { return ScanInWindow(c, false); }

}  // namespace kestrin::reader
