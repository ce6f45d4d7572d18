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

bool ProbeReader(link::Link& link) {
  return link.Transact(link::kCmdReaderInfo) && link.ReplyLength == link::kReaderInfoLength;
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
  return "";
}

Outcome Where(const Context& c) {
  Outcome o;
  o.port = c.state.ScanCommNo;
  o.speed = c.state.ScanBaudRate;
  return o;
}

namespace {

// The port did not open: the outcome says why and the tooltip tells it.
void NoteOpenFailure(Context& c, Outcome& o, const link::OpenError& e) {
  o.status = Status::PortNotOpened;
  o.openError = e;
  o.device = e.device;
  NoteDetail(c, DescribeOpenFailure(c.state.ScanCommNo, e, c.state.LanguageIndex));
}

}  // namespace

bool OpenReaderPort(Context& c, Outcome& o) {
  if (c.link.OpenPort(c.state.ScanCommNo, c.state.ScanBaudRate)) {
    o.device = c.link.openedDevice();
    return true;
  }
  NoteOpenFailure(c, o, c.link.lastOpenError());
  return false;
}

namespace {

// The port of a one-shot operation. While tag reading runs, the port is the
// reading's, also while it is lost and being tried again: the operation is
// refused without touching it.
bool OpenOperationPort(Context& c, Outcome& o) {
  if (c.state.TagReading) {
    NoteOpenFailure(c, o, link::OpenError{link::OpenError::InUse, {}, "tag reading holds the port"});
    return false;
  }
  return OpenReaderPort(c, o);
}

}  // namespace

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

// The steps before the port is opened: false when the gate refused.
bool Begin(Context& c, Outcome& o, const std::function<void()>& preparation, const std::string& nameMessage,
           bool repaint) {
  // While tag reading runs, the tooltip holds the reading's note.
  if (!c.state.TagReading) c.view.setDetail(Ctl::pnMsg, {});
  if (!c.state.ReaderFound) {
    ReportFailure(c, kNoReaderRow);
    o.status = Status::NoReader;
    o.row = kNoReaderRow;
    return false;
  }
  if (preparation) preparation();
  c.view.setCaption(Ctl::pnMsg, nameMessage);
  if (repaint) c.serviceEvents();
  return true;
}

void Finish(Context& c, Outcome& o, int okRow, int errorRow) {
  if (o.portLost)
    NoteDetail(c, Text(Tx::PortWentAway, c.state.LanguageIndex)
                      .arg(QStringLiteral("COM%1").arg(c.state.ScanCommNo))
                      .toStdString());
  o.row = o.ok() ? okRow : errorRow;
  if (o.ok()) {
    ReportSuccess(c, okRow);
  } else {
    ReportFailure(c, errorRow);
  }
}

}  // namespace

Outcome RunReaderOperation(Context& c, const Operation& op) {
  OperationScope scope(c, OperationScope::Disabled);
  Outcome o = Where(c);
  if (!Begin(c, o, op.preparation, op.nameMessage, op.repaint)) return o;
  op.command(o);
  if (OpenOperationPort(c, o)) {
    // The furthest an attempt came tells the failure: no answer to the probe,
    // none to the command, or a reply the operation cannot use.
    o.status = Status::NoAnswer;
    for (int attempt = 0; attempt < op.tries && !o.ok(); ++attempt) {
      c.sleep(op.pauseMs);
      if (!ProbeReader(c.link)) continue;
      if (o.status == Status::NoAnswer) o.status = Status::Failed;
      c.sleep(op.pauseMs);
      const std::string command = op.command(o);
      if (!c.link.Transact(command)) continue;
      o.status = !op.successAction || op.successAction(o) ? Status::Done : Status::ReplyWrong;
    }
    o.portLost = c.link.ClosePort();
  }
  Finish(c, o, op.okRow, op.errorRow);
  return o;
}

Outcome RunSingleCommand(Context& c, const std::string& nameMessage, const std::string& command,
                         int okRow, int errorRow) {
  OperationScope scope(c, OperationScope::Disabled);
  Outcome o = Where(c);
  if (!Begin(c, o, nullptr, nameMessage, false)) return o;
  if (OpenOperationPort(c, o)) {
    c.sleep(50);
    o.status = c.link.Transact(command) ? Status::Done : Status::NoAnswer;
    o.portLost = c.link.ClosePort();
  }
  Finish(c, o, okRow, errorRow);
  return o;
}

}  // namespace kestrin::reader
