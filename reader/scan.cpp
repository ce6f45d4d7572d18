// The reader scan: the port in use first, then COM1 to COM16 with the twelve
// serial parameter sets (or only the one in use while chkLock is ticked). The
// reader information is the scan without the sweep.
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/reader_ops.h"
#include "reader/scan_steps.h"

namespace kestrin::reader {

namespace {

// Keeps the ports that did not open (each once), for the outcome and the
// tooltip.
void NoteSkipped(Outcome& o, int port, const link::OpenError& e) {
  if (e.kind == link::OpenError::NotMapped) return;
  for (const auto& [n, error] : o.skipped)
    if (n == port && error.kind == e.kind && error.device == e.device && error.reason == e.reason) return;
  o.skipped.emplace_back(port, e);
}

// The tooltip's note of the ports that did not open, a port tried twice
// named twice.
struct OpenNotes {
  int lang = 0;
  std::string text;
  void add(Outcome& o, int port, const link::OpenError& e) {
    NoteSkipped(o, port, e);
    if (e.kind == link::OpenError::NotMapped) return;
    if (!text.empty()) text += "\n";
    text += DescribeOpenFailure(port, e, lang);
  }
};

}  // namespace

bool IsTwoDigits(const std::string& text) {
  return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

void sbIDChange(Context& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", c.view.position(Ctl::sbID));
  c.view.setCaption(Ctl::pnID, buf);
}

namespace {

// The scan; without the sweep only the port in use is tried.
Outcome Scan(Context& c, bool sweep) {
  View& v = c.view;
  SharedState& s = c.state;
  link::Link& l = c.link;
  Outcome o;
  OpenNotes notes;
  notes.lang = s.LanguageIndex;

  OperationScope scope(c, OperationScope::Busy);
  v.setDetail(Ctl::pnMsg, {});
  v.setCaption(Ctl::pnMsg, Row(c, 17) + " ....");
  v.setCaption(Ctl::pnSerial, Row(c, 18) + " : ________");
  v.setCaption(Ctl::pnVersion, Row(c, 20) + " : __.__-__");
  v.setCaption(Ctl::pnID, "__");
  c.serviceEvents();

  bool found = false;
  s.ReaderFound = false;
  // Without the sweep, a reader not found is the port in use not answering,
  // or not opening.
  o.status = Status::NoAnswer;

  // The port and parameters in use.
  if (s.ScanCommNo > 0) {
    const ProbeAt at = TryProbe(c, s.ScanCommNo, s.ScanBaudRateNo, s.ScanBaudRate, kStoredTries, {});
    if (at == ProbeAt::NotOpened) {
      o.status = Status::PortNotOpened;
      o.openError = l.lastOpenError();
      o.device = o.openError.device;
      notes.add(o, s.ScanCommNo, l.lastOpenError());
    } else {
      o.device = l.openedDevice();
    }
    found = at == ProbeAt::Answered;
  }

  // The sweep.
  for (int port = link::kFirstPort; sweep && port <= link::kLastPort && !found; ++port) {
    for (int index = 0; index < static_cast<int>(BaudSpecs.size()); ++index) {
      if (v.checked(Ctl::chkLock)) index = s.ScanBaudRateNo;
      const std::string& spec = BaudSpecs[static_cast<size_t>(index)];
      const ProbeAt at = TryProbe(c, port, index, spec, kSweepTries, [&] {
        s.ScanCommNo = port;
        s.ScanBaudRate = spec;
        s.ScanBaudRateNo = index;
        o.saved = c.settings.SaveScanSettings(s);
      });
      if (at == ProbeAt::NotOpened) {
        notes.add(o, port, l.lastOpenError());
        break;
      }
      found = at == ProbeAt::Answered;
      if (found || v.checked(Ctl::chkLock)) break;
    }
  }

  o.port = s.ScanCommNo;
  o.speed = s.ScanBaudRate;
  if (found) {
    o.device = l.openedDevice();
    v.select(Ctl::cmbBaudRate, s.ScanBaudRateNo);
    const std::string info = l.ReplyText;
    o.serial = link::Field(info, link::kSerialField);
    v.setCaption(Ctl::pnSerial, Row(c, 18) + " : " + o.serial);
    const std::string id = link::Field(info, link::kReaderIdField);
    o.id = id;
    v.setCaption(Ctl::pnID, id);
    // A reader ID that is not two digits is shown as received; the scroll
    // bar stays where it is.
    if (IsTwoDigits(id)) v.setPosition(Ctl::sbID, std::stoi(id));

    o.status = Status::NoAnswer;
    const VersionAt at = RequestVersion(
        c, s.ScanCommNo, s.ScanBaudRate,
        [&](const std::string& version) {
          o.version = version;
          v.setCaption(Ctl::pnVersion, Row(c, 20) + " : " + version);
          o.status = Status::Done;
          o.row = 22;
          v.setCaption(Ctl::pnMsg, Row(c, 22) + PortSuffix(s.ScanCommNo) + ")");
          s.ReaderFound = true;
          scope.endBusy();
          v.setColor(Ctl::shComm, Color::Yellow);
        },
        &o.portLost);
    if (at == VersionAt::NotOpened) {
      o.status = Status::PortNotOpened;
      o.openError = l.lastOpenError();
      notes.add(o, s.ScanCommNo, l.lastOpenError());
    }
    found = at == VersionAt::Answered;
    if (found) {
      v.beep(kToneSuccess);
    } else {
      o.row = 23;
      v.setCaption(Ctl::pnMsg, Row(c, 23) + PortSuffix(s.ScanCommNo) + ")");
      scope.endBusy();
      v.setColor(Ctl::shComm, Color::Red);
      v.beep(kToneFailure);
    }
  } else {
    if (sweep) o.status = Status::NoReader;
    o.row = 24;
    v.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
    v.setCaption(Ctl::pnMsg, Row(c, 24));
    scope.endBusy();
    v.setColor(Ctl::shComm, Color::Red);
    v.beep(kToneFailure);
  }
  // Why ports were skipped matters only when no reader was found.
  v.setDetail(Ctl::pnMsg, s.ReaderFound ? std::string() : notes.text);
  return o;
}

}  // namespace

Outcome btnScanClick(Context& c) { return Scan(c, true); }

Outcome ReaderInfoClick(Context& c) { return Scan(c, false); }

}  // namespace kestrin::reader
