// Continuous tag reading: polls "A00F" while TagReading is set, paced by 80
// serviced passes of 1 ms, and shows each tag in decimal and hexadecimal.
#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"
#include "radio/radio_ops.h"
#include "reader/operation.h"

namespace kestrin::radio {

namespace {

// Locked while reading, in this order; unlocked in the same order.
constexpr Ctl kLocked[] = {Ctl::btnExit,     Ctl::btnScan,   Ctl::btnFactory,
                           Ctl::btnID,       Ctl::btnBaudRate, Ctl::gbDefault,
                           Ctl::btnEng,      Ctl::btnGB,     Ctl::btnBIG5};

void SetLocked(View& v, bool locked) {
  for (Ctl ctl : kLocked) v.setEnabled(ctl, !locked);
}

}  // namespace

std::string TagCaption(const std::string& rowText, const std::string& idChars) {
  char number[32];
  std::snprintf(number, sizeof number, " : %010d  ", link::HexToInt(idChars));
  return rowText + number + idChars + "(H)";
}

void TagReader::btnReadCardClick(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  if (!s.ReaderFound) {
    v.setCaption(Ctl::pnMsg, reader::Row(c, 1));
    v.beep(kToneFailure);
    return;
  }
  if (s.TagReading) {
    s.TagReading = false;
    return;
  }
  // A start click while the last reading is still winding up is ignored.
  if (running_) return;

  running_ = true;
  s.TagReading = true;
  const std::string savedCaption = v.caption(Ctl::btnReadCard);
  v.setCaption(Ctl::btnReadCard, reader::Row(c, 2));
  SetLocked(v, true);

  if (!reader::OpenReaderPort(c)) {
    v.setColor(Ctl::shComm, Color::Red);
    v.setCaption(Ctl::pnMsg, reader::Row(c, 15) + " : " + std::to_string(s.ScanCommNo) + " " +
                                 reader::Row(c, 16));
    v.beep(kToneFailure);
    s.TagReading = false;
  } else {
    v.setDetail(Ctl::pnMsg, {});
    v.setBusy(true);
    v.setEnabled(Ctl::Form, true);
    readLoop(c);
    v.setBusy(false);
    v.setColor(Ctl::shComm, Color::Yellow);
    v.beep(kToneSuccess);
    v.setColor(Ctl::shCard, Color::White);
    if (c.link.portOpen()) c.link.ClosePort();
  }

  v.setCaption(Ctl::pnCardID, reader::Row(c, 14));
  SetLocked(v, false);
  v.setCaption(Ctl::btnReadCard, savedCaption);
  running_ = false;
}

void TagReader::readLoop(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  link::Link& l = c.link;
  bool lost = false;
  uint32_t lastReopen = 0;

  while (s.TagReading) {
    for (int i = 0; i < kPassesBetweenPolls; ++i) {
      c.serviceEvents();
      c.sleep(1);
    }
    if (!l.portOpen()) {
      // The device went away (adapter pulled). Keep the reading alive and
      // try the same port number again about once a second.
      const uint32_t now = c.clock().nowMs();
      if (!lost) {
        lost = true;
        lastReopen = now;
        v.setDetail(Ctl::pnMsg, "COM" + std::to_string(s.ScanCommNo) +
                                    ": the port was lost; trying to open it again every second");
        continue;
      }
      if (now - lastReopen < kReopenIntervalMs) continue;
      lastReopen = now;
      if (!l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) continue;
      lost = false;
      v.setDetail(Ctl::pnMsg, {});
    }
    if (!l.Transact(link::kCmdTagRead) || l.ReplyLength != link::kTagReplyLength) continue;
    const std::string id = link::Field(l.ReplyText, link::kTagField);
    v.setCaption(Ctl::pnCardID, TagCaption(reader::Row(c, 14), id));
    v.setColor(Ctl::shCard, Color::Yellow);
    v.setTimerEnabled(Ctl::tmrCard, true);
    v.beep(kToneTag);
    if (c.tags) c.tags->tagRead(id);
  }
}

}  // namespace kestrin::radio
