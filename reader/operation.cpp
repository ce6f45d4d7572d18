#include "reader/operation.h"

#include "i18n/catalogue.h"
#include "i18n/companion_texts.h"
#include "link/protocol.h"

namespace kestrin::reader {

std::string Row(const Context& c, int row) { return Msg(row, c.state.LanguageIndex); }

std::string DescribeOpenFailure(int port, const link::OpenError& e, int lang) {
  std::string where = "COM" + std::to_string(port);
  if (!e.device.empty()) where += " (" + e.device + ")";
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

bool OpenReaderPort(Context& c) {
  if (c.link.OpenPort(c.state.ScanCommNo, c.state.ScanBaudRate)) return true;
  NoteDetail(c, DescribeOpenFailure(c.state.ScanCommNo, c.link.lastOpenError(), c.state.LanguageIndex));
  return false;
}

namespace {

// The port of a one-shot operation. While tag reading runs, the port is the
// reading's, also while it is lost and being tried again: the operation is
// refused without touching it.
bool OpenOperationPort(Context& c) {
  if (c.state.TagReading) {
    link::OpenError inUse{link::OpenError::InUse, {}, "tag reading holds the port"};
    NoteDetail(c, DescribeOpenFailure(c.state.ScanCommNo, inUse, c.state.LanguageIndex));
    return false;
  }
  return OpenReaderPort(c);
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
bool Begin(Context& c, const std::function<void()>& preparation, const std::string& nameMessage,
           bool repaint) {
  // While tag reading runs, the tooltip holds the reading's note.
  if (!c.state.TagReading) c.view.setDetail(Ctl::pnMsg, {});
  if (!c.state.ReaderFound) {
    ReportFailure(c, 1);
    return false;
  }
  if (preparation) preparation();
  c.view.setCaption(Ctl::pnMsg, nameMessage);
  if (repaint) c.serviceEvents();
  return true;
}

void Finish(Context& c, bool success, bool portLost, int okRow, int errorRow) {
  if (portLost)
    NoteDetail(c, Text(Tx::PortWentAway, c.state.LanguageIndex)
                      .arg(QStringLiteral("COM%1").arg(c.state.ScanCommNo))
                      .toStdString());
  if (success) {
    ReportSuccess(c, okRow);
  } else {
    ReportFailure(c, errorRow);
  }
}

}  // namespace

void RunReaderOperation(Context& c, const Operation& op) {
  OperationScope scope(c, OperationScope::Disabled);
  if (!Begin(c, op.preparation, op.nameMessage, op.repaint)) return;
  bool success = false;
  bool lost = false;
  if (OpenOperationPort(c)) {
    for (int attempt = 0; attempt < op.tries && !success; ++attempt) {
      c.sleep(op.pauseMs);
      if (!ProbeReader(c.link)) continue;
      c.sleep(op.pauseMs);
      const std::string command = op.command();
      if (!c.link.Transact(command)) continue;
      success = op.successAction ? op.successAction() : true;
    }
    lost = c.link.ClosePort();
  }
  Finish(c, success, lost, op.okRow, op.errorRow);
}

void RunSingleCommand(Context& c, const std::string& nameMessage, const std::string& command,
                      int okRow, int errorRow) {
  OperationScope scope(c, OperationScope::Disabled);
  if (!Begin(c, nullptr, nameMessage, false)) return;
  bool success = false;
  bool lost = false;
  if (OpenOperationPort(c)) {
    c.sleep(50);
    success = c.link.Transact(command);
    lost = c.link.ClosePort();
  }
  Finish(c, success, lost, okRow, errorRow);
}

}  // namespace kestrin::reader
