// Continuous tag reading: polls for a tag while TagReading is set, paced by one
// serviced wait of 80 ms. The window shows each tag in decimal and
// hexadecimal.
#include <cstdio>

#include "i18n/companion_texts.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "radio/radio_ops.h"
#include "reader/operation.h"

namespace kestrin::radio {

namespace {

std::string PortNote(int port, Tx text, int lang) {
  return Text(text, lang).arg(QStringLiteral("COM%1").arg(port)).toStdString();
}

// The polls, until TagReading is cleared. The port is open at the start; at
// the end it may be lost.
void ReadLoop(OpContext& c, const BetweenPolls& betweenPolls) {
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
      const uint32_t now = l.clock().nowMs();
      if (!lost) {
        lost = true;
        lastReopen = now;
        if (c.tags) c.tags->portLost(s.ScanCommNo, PortNote(s.ScanCommNo, Tx::PortLostReading, s.LanguageIndex));
        continue;
      }
      if (now - lastReopen < kReopenIntervalMs) continue;
      lastReopen = now;
      if (!l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) continue;
      lost = false;
      if (c.tags) c.tags->portBack(s.ScanCommNo);
    }
    if (betweenPolls) {
      OpContext onPort = c;
      onPort.onOpenPort = true;
      betweenPolls(onPort);
      // What ran may have ended the reading, or lost the port: the next turn
      // of the loop sees to it.
      if (!s.TagReading || !l.portOpen()) continue;
    }
    if (!l.Transact(link::kCmdTagRead) || l.ReplyLength != link::kTagReplyLength) continue;
    if (c.tags) c.tags->tagRead(link::Field(l.ReplyText, link::kTagField));
  }
}

}  // namespace

Outcome ReadTags(OpContext& c, const std::function<void()>& started, const BetweenPolls& betweenPolls) {
  SharedState& s = c.state;
  Outcome o = reader::Where(c);
  s.TagReading = true;
  if (const Result<void> opened = c.link.OpenPort(s.ScanCommNo, s.ScanBaudRate); !opened) {
    o.status = reader::Status::PortNotOpened;
    o.openError = link::OpenErrorOf(opened.error());
    o.device = o.openError.device;
    c.told().portNotOpened(s.ScanCommNo, o.openError);
    s.TagReading = false;
    return o;
  }
  o.device = c.link.openedDevice();
  if (started) started();
  ReadLoop(c, betweenPolls);
  // A reading that ends while its port is lost and has not come back ends
  // in failure.
  o.portLost = !c.link.portOpen();
  if (o.portLost) o.status = reader::Status::Failed;
  if (c.link.portOpen()) c.link.ClosePort();
  s.TagReading = false;
  if (c.tags) c.tags->readingEnded(o.portLost);
  return o;
}

std::string TagCaption(const std::string& rowText, const std::string& idChars) {
  char number[32];
  std::snprintf(number, sizeof number, " : %010d  ", link::HexToInt(idChars));
  return rowText + number + idChars + "(H)";
}

// The window's reading.

namespace {

// Locked while reading, in this order; unlocked in the same order.
constexpr Ctl kLocked[] = {Ctl::btnExit,     Ctl::btnScan,   Ctl::btnFactory,
                           Ctl::btnID,       Ctl::btnBaudRate, Ctl::gbDefault,
                           Ctl::btnEng,      Ctl::btnGB,     Ctl::btnBIG5};

void SetLocked(View& v, bool locked) {
  for (Ctl ctl : kLocked) v.setEnabled(ctl, !locked);
}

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

// The reading as the window shows it; the window's own listener is told
// after the window.
class ReadingShown : public reader::OperationEvents, public TagListener {
 public:
  ReadingShown(Context& c, ReadingScope& scope) : c_(c), v_(c.view), scope_(scope) {}
  void portNotOpened(int port, const link::OpenError& e) override {
    reader::NoteDetail(c_, reader::DescribeOpenFailure(port, e, c_.state.LanguageIndex));
  }
  void started() {
    v_.setDetail(Ctl::pnMsg, {});
    scope_.beginBusy();
  }
  void tagRead(const std::string& id) override {
    v_.setCaption(Ctl::pnCardID, TagCaption(reader::Row(c_, 14), id));
    v_.setColor(Ctl::shCard, Color::Yellow);
    v_.setTimerEnabled(Ctl::tmrCard, true);
    v_.beep(kToneTag);
    if (c_.tags) c_.tags->tagRead(id);
  }
  void portLost(int port, const std::string& why) override {
    v_.setDetail(Ctl::pnMsg, why);
    if (c_.tags) c_.tags->portLost(port, why);
  }
  void portBack(int port) override {
    v_.setDetail(Ctl::pnMsg, {});
    if (c_.tags) c_.tags->portBack(port);
  }
  void readingEnded(bool lost) override {
    scope_.endBusy();
    if (lost) {
      v_.setDetail(Ctl::pnMsg, PortNote(c_.state.ScanCommNo, Tx::PortLostGone, c_.state.LanguageIndex));
      v_.setColor(Ctl::shComm, Color::Red);
      v_.beep(kToneFailure);
    } else {
      v_.setColor(Ctl::shComm, Color::Yellow);
      v_.beep(kToneSuccess);
    }
    v_.setColor(Ctl::shCard, Color::White);
    if (c_.tags) c_.tags->readingEnded(lost);
  }

 private:
  Context& c_;
  View& v_;
  ReadingScope& scope_;
};

}  // namespace

Outcome TagReader::btnReadCardClick(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  OpContext ops = c.ops(nullptr);
  if (!s.ReaderFound) {
    Outcome o = reader::Where(ops);
    v.setCaption(Ctl::pnMsg, reader::Row(c, reader::kNoReaderRow));
    v.beep(kToneFailure);
    o.status = reader::Status::NoReader;
    o.row = reader::kNoReaderRow;
    return o;
  }
  if (s.TagReading) {
    s.TagReading = false;
    return reader::Where(ops);
  }
  // A start click while the last reading is still winding up is ignored.
  if (running_) return reader::Where(ops);

  ReadingScope scope(c, running_);
  ReadingShown shown(c, scope);
  ops.events = &shown;
  ops.tags = &shown;
  Outcome o = ReadTags(ops, [&shown] { shown.started(); });
  if (o.status == reader::Status::PortNotOpened) {
    o.row = 15;
    v.setColor(Ctl::shComm, Color::Red);
    v.setCaption(Ctl::pnMsg, reader::Row(c, 15) + " : " + std::to_string(s.ScanCommNo) + " " + reader::Row(c, 16));
    v.beep(kToneFailure);
  }
  v.setCaption(Ctl::pnCardID, reader::Row(c, 14));
  return o;
}

}  // namespace kestrin::radio
