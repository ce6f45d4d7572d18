// The reader scan: the port in use first, then COM1 to COM16 with the twelve
// serial parameter sets (or only the one in use while chkLock is ticked). The
// reader information is the scan without the sweep.
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/reader_ops.h"

namespace kestrin::reader {

namespace {

constexpr int kScanPauseMs = 100;

std::string PortSuffix(int port) { return " : #" + std::to_string(port); }

// Keeps a note of the ports that did not open, for the tooltip.
struct OpenNotes {
  int lang = 0;
  std::string text;
  void add(int port, const link::OpenError& e) {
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
void Scan(Context& c, bool sweep) {
  View& v = c.view;
  SharedState& s = c.state;
  link::Link& l = c.link;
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

  // The port and parameters in use.
  if (s.ScanCommNo > 0) {
    v.select(Ctl::cmbBaudRate, s.ScanBaudRateNo);
    if (l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) {
      v.setCaption(Ctl::pnMsg, Row(c, 21) + PortSuffix(s.ScanCommNo));
      for (int i = 0; i < 3 && !found; ++i) {
        c.sleep(kScanPauseMs);
        found = ProbeReader(l);
      }
      l.ClosePort();
    } else {
      notes.add(s.ScanCommNo, l.lastOpenError());
    }
  }

  // The sweep.
  for (int port = link::kFirstPort; sweep && port <= link::kLastPort && !found; ++port) {
    for (int index = 0; index < static_cast<int>(BaudSpecs.size()); ++index) {
      if (v.checked(Ctl::chkLock)) index = s.ScanBaudRateNo;
      v.select(Ctl::cmbBaudRate, index);
      if (!l.OpenPort(port, BaudSpecs[static_cast<size_t>(index)])) {
        notes.add(port, l.lastOpenError());
        break;
      }
      v.setCaption(Ctl::pnMsg, Row(c, 21) + PortSuffix(port));
      for (int i = 0; i < 2; ++i) {
        c.sleep(kScanPauseMs);
        if (ProbeReader(l)) {
          found = true;
          s.ScanCommNo = port;
          s.ScanBaudRate = BaudSpecs[static_cast<size_t>(index)];
          s.ScanBaudRateNo = index;
          c.settings.SaveScanSettings(s);
          break;
        }
      }
      l.ClosePort();
      if (found || v.checked(Ctl::chkLock)) break;
    }
  }

  if (found) {
    v.select(Ctl::cmbBaudRate, s.ScanBaudRateNo);
    const std::string info = l.ReplyText;
    v.setCaption(Ctl::pnSerial, Row(c, 18) + " : " + link::Field(info, link::kSerialField));
    const std::string id = link::Field(info, link::kReaderIdField);
    v.setCaption(Ctl::pnID, id);
    // A reader ID that is not two digits is shown as received; the scroll
    // bar stays where it is.
    if (IsTwoDigits(id)) v.setPosition(Ctl::sbID, std::stoi(id));

    found = false;
    if (l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) {
      for (int i = 0; i < 3; ++i) {
        c.sleep(kScanPauseMs);
        if (l.Transact(link::kCmdVersion)) {
          c.sleep(kScanPauseMs);
          v.setCaption(Ctl::pnVersion, Row(c, 20) + " : " + link::Field(l.ReplyText, link::kVersionField));
          found = true;
          v.setCaption(Ctl::pnMsg, Row(c, 22) + PortSuffix(s.ScanCommNo) + ")");
          s.ReaderFound = true;
          scope.endBusy();
          v.setColor(Ctl::shComm, Color::Yellow);
          break;
        }
      }
      l.ClosePort();
    } else {
      notes.add(s.ScanCommNo, l.lastOpenError());
    }
    if (found) {
      v.beep(kToneSuccess);
    } else {
      v.setCaption(Ctl::pnMsg, Row(c, 23) + PortSuffix(s.ScanCommNo) + ")");
      scope.endBusy();
      v.setColor(Ctl::shComm, Color::Red);
      v.beep(kToneFailure);
    }
  } else {
    v.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
    v.setCaption(Ctl::pnMsg, Row(c, 24));
    scope.endBusy();
    v.setColor(Ctl::shComm, Color::Red);
    v.beep(kToneFailure);
  }
  // Why ports were skipped matters only when no reader was found.
  v.setDetail(Ctl::pnMsg, s.ReaderFound ? std::string() : notes.text);
}

// The text after "ROW : " in a caption, or nothing when the caption is not of
// that form.
std::string After(const std::string& caption, const std::string& row) {
  const std::string prefix = row + " : ";
  return caption.rfind(prefix, 0) == 0 ? caption.substr(prefix.size()) : std::string();
}

}  // namespace

void btnScanClick(Context& c) { Scan(c, true); }

void ReaderInfoClick(Context& c) { Scan(c, false); }

ReaderIdentity ShownIdentity(const Context& c) {
  return {c.view.caption(Ctl::pnID), After(c.view.caption(Ctl::pnSerial), Row(c, 18)),
          After(c.view.caption(Ctl::pnVersion), Row(c, 20))};
}

}  // namespace kestrin::reader
