/*
 * Runs the window's one-shot reader operations and reports their results. RunInWindow opens an
 * OperationScope in Disabled mode, clears the tooltip unless tag reading runs, and stops at
 * RefusedBeforeScan when no scan has found the reader. Otherwise it runs the preparation, shows
 * the name message and runs the operation, with OneShotEvents passing failed port openings to
 * NoteDetail. It then picks the row and reports it through ReportSuccess or ReportFailure. The
 * scope's destructor restores the window on every return path, and closes the port only if the
 * operation opened it.
 */
#include "reader/window_operation.h"

#include "i18n/catalogue.h"
#include "i18n/companion_texts.h"
#include "reader/open_failure.h"

namespace kestrin::reader {

std::string Row(const Context& c, int row) { return Msg(row, c.state.LanguageIndex); }

void ReportSuccess(Context& c, int row) {
  c.view.setColor(Ctl::shComm, Color::Yellow);
  c.view.setCaption(Ctl::pnMsg, Row(c, row));
  c.view.beep(kToneSuccess);
}

void ReportFailure(Context& c, int row) {
  c.view.setColor(Ctl::shComm, Color::Red);
  c.view.setCaption(Ctl::pnMsg, Row(c, row));
  c.view.beep(kToneFailure);
}

std::optional<ShownOutcome> RefusedBeforeScan(Context& c, bool lamp) {
  if (c.state.ReaderFound) return std::nullopt;
  if (lamp) c.view.setColor(Ctl::shComm, Color::Red);
  c.view.setCaption(Ctl::pnMsg, Row(c, kNoReaderRow));
  c.view.beep(kToneFailure);
  ShownOutcome o;
  o.port = c.state.ScanCommNo;
  o.speed = c.state.ScanBaudRate;
  o.status = Status::NoReader;
  o.row = kNoReaderRow;
  return o;
}

// While tag reading runs, a line already in the tooltip is not added again, so repeated failures
// on one port stay one line: kept "A" with line "B" gives "A\nB", and "A" again leaves it as it
// is.
void NoteDetail(Context& c, const std::string& line) {
  if (!c.state.TagReading) {
    c.view.setDetail(Ctl::pnMsg, line);
    return;
  }
  const std::string kept = c.view.detail(Ctl::pnMsg);
  if (kept.empty()) {
    c.view.setDetail(Ctl::pnMsg, line);
  } else if (kept.find(line) == std::string::npos) {
    c.view.setDetail(Ctl::pnMsg, kept + "\n" + line);
  }
}

// The port's state is taken before anything runs, so the destructor closes only a port opened
// during the operation.
OperationScope::OperationScope(Context& c, Mode mode) : c_(c), mode_(mode), portWasOpen_(c.link.portOpen()) {
  c_.view.setHourglass(true);
  if (mode_ == Busy) {
    c_.view.setBusy(true);
    busy_ = true;
  } else {
    c_.view.setEnabled(Ctl::Form, false);
  }
}

// busy_ lets this run twice: the scan calls it before setting its lamp, and the destructor calls
// it again.
void OperationScope::endBusy() {
  if (!busy_) return;
  busy_ = false;
  c_.view.setBusy(false);
}

OperationScope::~OperationScope() {
  // Nothing here may throw: it runs while an exception unwinds too.
  try {
    if (!portWasOpen_ && c_.link.portOpen()) c_.link.ClosePort();
    if (mode_ == Busy)
      endBusy();
    else
      c_.view.setEnabled(Ctl::Form, true);
    c_.view.setHourglass(false);
  } catch (...) {
  }
}

namespace {

// A one-shot operation's progress as the window shows it: a port that did
// not open is told in the message panel's tooltip.
class OneShotEvents : public OperationEvents {
 public:
  explicit OneShotEvents(Context& c) : c_(c) {}
  void portNotOpened(int port, const link::OpenError& e) override {
    NoteDetail(c_, DescribeOpenFailure(port, e, c_.state.LanguageIndex));
  }

 private:
  Context& c_;
};

}  // namespace

ShownOutcome RunInWindow(Context& c, const WindowOperation& op) {
  OperationScope scope(c, OperationScope::Disabled);
  // While tag reading runs, the tooltip holds the reading's note.
  if (!c.state.TagReading) c.view.setDetail(Ctl::pnMsg, {});
  // The early return still leaves through the scope, so the window is enabled again and the
  // hourglass cleared.
  if (auto refused = RefusedBeforeScan(c, true)) return *refused;
  if (op.preparation) op.preparation();
  c.view.setCaption(Ctl::pnMsg, op.nameMessage);
  if (op.repaint) c.serviceEvents();
  OneShotEvents events(c);
  OpContext ops = c.ops(&events);
  ShownOutcome o{op.run(ops), 0};
  if (o.ok() && op.shown) op.shown(o);
  if (o.portLost)
    NoteDetail(c, Text(Tx::PortWentAway, c.state.LanguageIndex)
                      .arg(QStringLiteral("COM%1").arg(c.state.ScanCommNo))
                      .toStdString());
  // For the reader ID button a success shows row 26 and a failure row 27.
  o.row = o.ok() ? op.rows.ok : op.rows.error;
  if (o.ok()) {
    ReportSuccess(c, o.row);
  } else {
    ReportFailure(c, o.row);
  }
  return o;
}

}  // namespace kestrin::reader
