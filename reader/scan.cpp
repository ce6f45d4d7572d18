// The reader scan: the port in use first, then COM1 to COM16 with the twelve
// serial parameter sets (or only the one in use while the speed is locked).
// The reader information is the scan without the sweep.
#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operations.h"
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

}  // namespace kestrin::reader
