/*
 * Shows one-shot operations in the window: message rows in the operator's language, the status
 * lamp, message panel and tone for success or failure, and notes in the panel's tooltip.
 * OperationScope either disables the form or marks the window busy for the run, and undoes this on
 * exit, closing a port that the run opened. RunInWindow builds on both. It refuses when no reader
 * was found, shows the operation's name, runs the operation with events that note an unopened
 * port, then reports the success or error row. Status values also convert to and from short words.
 */
#include "reader/operation.h"

#include "i18n/catalogue.h"
#include "i18n/companion_texts.h"
#include "link/protocol.h"
#include "reader/operation_rows.h"

namespace kestrin::reader {

std::string Row(const Context& c, int row) { return Msg(row, c.state.LanguageIndex); }

namespace {

// `where` names the place the text begins with.
std::string DescribeOpenFailureAt(const std::string& where, const link::OpenError& e, int lang) {
  const QString w = QString::fromStdString(where);
  Tx text = Tx::FailOther;
  switch (e.kind) {
    case link::OpenError::NotMapped:
      if (!e.reason.empty())
        return Text(Tx::FailNotMappedWhy, lang).arg(w, QString::fromStdString(e.reason)).toStdString();
      text = Tx::FailNotMapped;
      break;
    case link::OpenError::Missing: text = Tx::FailMissing; break;
    case link::OpenError::Busy: text = Tx::FailBusy; break;
    case link::OpenError::InUse: text = Tx::FailInUse; break;
    case link::OpenError::Permission: text = Tx::FailPermission; break;
    case link::OpenError::NulInPath: text = Tx::FailNulInPath; break;
    default: {
      const QString reason = e.reason.empty() ? Text(Tx::FailCannotOpen, lang) : QString::fromStdString(e.reason);
      return Text(Tx::FailOther, lang).arg(w, reason).toStdString();
    }
  }
  return Text(text, lang).arg(w).toStdString();
}

}  // namespace

std::string DescribeOpenFailure(int port, const link::OpenError& e, int lang) {
  std::string where = "COM" + std::to_string(port);
  if (!e.device.empty()) where += " (" + e.device + ")";
  return DescribeOpenFailureAt(where, e, lang);
}

std::string DescribeDeviceOpenFailure(const link::OpenError& e, int lang) {
  return DescribeOpenFailureAt(e.device, e, lang);
}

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

void NoteDetail(Context& c, const std::string& line) {
  // Outside tag reading, a note replaces the tooltip. During reading it is appended on a new line
  // unless the tooltip already contains it: a kept A with line B gives A\nB, and a second B leaves
  // the tooltip as it is.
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

const char* StatusWord(Status s) {
  switch (s) {
    case Status::Done: return "done";
    case Status::NoReader: return "no-reader";
    case Status::PortNotOpened: return "port-not-opened";
    case Status::NoAnswer: return "no-answer";
    case Status::ReplyWrong: return "reply-wrong";
    case Status::Failed: return "failed";
  }
  // Reached only for a value outside the listed enumerators, and it yields an empty word.
  return "";
}

// Tries each status in turn against its word; an unknown word gives nullopt.
std::optional<Status> StatusOfWord(std::string_view word) {
  for (const Status s : {Status::Done, Status::NoReader, Status::PortNotOpened, Status::NoAnswer, Status::ReplyWrong,
                         Status::Failed})
    if (word == StatusWord(s)) return s;
  return std::nullopt;
}

// Whether the port was open at the start is recorded, so the destructor closes only a port that
// was opened during the scope.
OperationScope::OperationScope(Context& c, Mode mode) : c_(c), mode_(mode), portWasOpen_(c.link.portOpen()) {
  c_.view.setHourglass(true);
  if (mode_ == Busy) {
    c_.view.setBusy(true);
    busy_ = true;
  } else {
    c_.view.setEnabled(Ctl::Form, false);
  }
}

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

Outcome RunInWindow(Context& c, const WindowOperation& op) {
  OperationScope scope(c, OperationScope::Disabled);
  // While tag reading runs, the tooltip holds the reading's note.
  if (!c.state.TagReading) c.view.setDetail(Ctl::pnMsg, {});
  // With no reader found, nothing is sent. The failure is reported, and the outcome carries the
  // scan port and speed from the shared state.
  if (!c.state.ReaderFound) {
    ReportFailure(c, kNoReaderRow);
    Outcome o;
    o.port = c.state.ScanCommNo;
    o.speed = c.state.ScanBaudRate;
    o.status = Status::NoReader;
    o.row = kNoReaderRow;
    return o;
  }
  if (op.preparation) op.preparation();
  c.view.setCaption(Ctl::pnMsg, op.nameMessage);
  if (op.repaint) c.serviceEvents();
  OneShotEvents events(c);
  OpContext ops = c.ops(&events);
  Outcome o = op.run(ops);
  // The shown step runs only for a successful outcome, before the report replaces the message
  // panel's caption.
  if (o.ok() && op.shown) op.shown(o);
  if (o.portLost)
    NoteDetail(c, Text(Tx::PortWentAway, c.state.LanguageIndex)
                      .arg(QStringLiteral("COM%1").arg(c.state.ScanCommNo))
                      .toStdString());
  // The report row is chosen last, from the button's ok or error row, and overrides any row
  // already in the outcome.
  o.row = o.ok() ? op.rows.ok : op.rows.error;
  if (o.ok()) {
    ReportSuccess(c, o.row);
  } else {
    ReportFailure(c, o.row);
  }
  return o;
}

}  // namespace kestrin::reader
