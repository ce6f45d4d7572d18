// Continuous tag reading: polls for a tag while TagReading is set, paced by one
// serviced wait of 80 ms, and shows each tag in decimal and hexadecimal.
#include <cstdio>

#include "i18n/companion_texts.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "radio/radio_ops.h"
#include "reader/operation.h"
#include "reader/operation_rows.h"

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

namespace {

// What tag reading changes in the window, taken back on every way out of the
// reading, an exception included: the locked controls, the button's caption,
// the busy state, the port, and the reading flags.
class ReadingScope {
 public:
  ReadingScope(Context& c, bool& running) : c_(c), running_(running), savedCaption_(c.view.caption(Ctl::btnReadCard)) {
    running_ = true;
    c_.state.TagReading = true;
    c_.view.setCaption(Ctl::btnReadCard, reader::Row(c_, 2));
    SetLocked(c_.view, true);
  }
  ~ReadingScope() {
    try {
      if (busy_) endBusy();
      if (c_.link.portOpen()) c_.link.ClosePort();
      c_.state.TagReading = false;
      SetLocked(c_.view, false);
      c_.view.setCaption(Ctl::btnReadCard, savedCaption_);
    } catch (...) {
    }
    running_ = false;
  }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

  void beginBusy() {
    c_.view.setBusy(true);
    c_.view.setEnabled(Ctl::Form, true);
    busy_ = true;
  }
  void endBusy() {
    busy_ = false;
    c_.view.setBusy(false);
  }

 private:
  Context& c_;
  bool& running_;
  const std::string savedCaption_;
  bool busy_ = false;
};

std::string PortNote(int port, Tx text, int lang) {
  return Text(text, lang).arg(QStringLiteral("COM%1").arg(port)).toStdString();
}

}  // namespace

Outcome TagReader::btnReadCardClick(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  Outcome o = reader::Where(c);
  if (!s.ReaderFound) {
    v.setCaption(Ctl::pnMsg, reader::Row(c, reader::kNoReaderRow));
    v.beep(kToneFailure);
    o.status = reader::Status::NoReader;
    o.row = 1;
    return o;
  }
  if (s.TagReading) {
    s.TagReading = false;
    return o;
  }
  // A start click while the last reading is still winding up is ignored.
  if (running_) return o;

  ReadingScope scope(c, running_);
  if (!reader::OpenReaderPort(c, o)) {
    o.row = 15;
    v.setColor(Ctl::shComm, Color::Red);
    v.setCaption(Ctl::pnMsg, reader::Row(c, 15) + " : " + std::to_string(s.ScanCommNo) + " " +
                                 reader::Row(c, 16));
    v.beep(kToneFailure);
  } else {
    v.setDetail(Ctl::pnMsg, {});
    scope.beginBusy();
    readLoop(c);
    // A reading that ends while its port is lost and has not come back ends
    // in failure, and says so.
    const bool lost = !c.link.portOpen();
    scope.endBusy();
    if (lost) {
      o.status = reader::Status::Failed;
      o.portLost = true;
      v.setDetail(Ctl::pnMsg, PortNote(s.ScanCommNo, Tx::PortLostGone, s.LanguageIndex));
      v.setColor(Ctl::shComm, Color::Red);
      v.beep(kToneFailure);
    } else {
      v.setColor(Ctl::shComm, Color::Yellow);
      v.beep(kToneSuccess);
    }
    v.setColor(Ctl::shCard, Color::White);
    if (c.link.portOpen()) c.link.ClosePort();
    if (c.tags) c.tags->readingEnded(lost);
  }
  v.setCaption(Ctl::pnCardID, reader::Row(c, 14));
  return o;
}

void TagReader::readLoop(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  link::Link& l = c.link;
  bool lost = false;
  uint32_t lastReopen = 0;

  while (s.TagReading) {
    // One wait between polls; a front end with an event loop handles its
    // events as they arrive during it (the stop click and the paints of the
    // last tag among them), then once more whatever came at its very end.
    c.sleep(kPollIntervalMs);
    c.serviceEvents();
    if (!l.portOpen()) {
      // The device went away (adapter pulled). Keep the reading alive and
      // try the same port number again about once a second.
      const uint32_t now = c.clock().nowMs();
      if (!lost) {
        lost = true;
        lastReopen = now;
        const std::string note = PortNote(s.ScanCommNo, Tx::PortLostReading, s.LanguageIndex);
        v.setDetail(Ctl::pnMsg, note);
        if (c.tags) c.tags->portLost(s.ScanCommNo, note);
        continue;
      }
      if (now - lastReopen < kReopenIntervalMs) continue;
      lastReopen = now;
      if (!l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) continue;
      lost = false;
      v.setDetail(Ctl::pnMsg, {});
      if (c.tags) c.tags->portBack(s.ScanCommNo);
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
