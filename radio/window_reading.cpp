// The window's tag reading: the controls locked while it runs, each tag in
// decimal and hexadecimal in the TAG ID panel, the port lost and back in the
// message panel's tooltip, and the end as lamp and tone.
#include "radio/reading_words.h"
#include "radio/window_handlers.h"
#include "reader/open_failure.h"
#include "reader/window_operation.h"

namespace kestrin::radio {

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

ShownOutcome TagReader::btnReadCardClick(Context& c) {
  View& v = c.view;
  SharedState& s = c.state;
  // The reading leaves the status lamp as it is when no reader was found.
  if (auto refused = reader::RefusedBeforeScan(c, false)) return *refused;
  OpContext ops = c.ops(nullptr);
  // A stop click, and a start click while the last reading is still winding
  // up (ignored), return done.
  const ShownOutcome untouched{reader::Where(ops), 0};
  if (s.TagReading) {
    s.TagReading = false;
    return untouched;
  }
  if (running_) return untouched;

  ReadingScope scope(c, running_);
  ReadingShown shown(c, scope);
  ops.events = &shown;
  ops.tags = &shown;
  ShownOutcome o{ReadTags(ops, [&shown] { shown.started(); }), 0};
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
