#include "reader/operation.h"

#include "i18n/catalogue.h"
#include "link/protocol.h"

namespace kestrin::reader {

std::string Row(const Context& c, int row) { return Msg(row, c.state.LanguageIndex); }

std::string DescribeOpenFailure(int port, const link::OpenError& e) {
  std::string text = "COM" + std::to_string(port);
  if (!e.device.empty()) text += " (" + e.device + ")";
  switch (e.kind) {
    case link::OpenError::NotMapped:
      if (!e.reason.empty()) return text + ": no device for this port number — " + e.reason;
      return text + ": no device for this port number (see the [Ports] group of the settings file)";
    case link::OpenError::Missing:
      return text + ": no such device — is the adapter plugged in?";
    case link::OpenError::Busy:
      return text + ": busy — another program holds the port";
    case link::OpenError::InUse:
      return text + ": tag reading holds the port";
    case link::OpenError::Permission:
      return text + ": permission denied — add your user to the dialout group "
                    "(sudo usermod -aG dialout $USER) and log in again";
    default:
      return text + ": " + (e.reason.empty() ? std::string("cannot be opened") : e.reason);
  }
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
  NoteDetail(c, DescribeOpenFailure(c.state.ScanCommNo, c.link.lastOpenError()));
  return false;
}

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
    NoteDetail(c, "COM" + std::to_string(c.state.ScanCommNo) + ": the port went away during the operation");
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
  if (OpenReaderPort(c)) {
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
  if (OpenReaderPort(c)) {
    c.sleep(50);
    success = c.link.Transact(command);
    lost = c.link.ClosePort();
  }
  Finish(c, success, lost, okRow, errorRow);
}

}  // namespace kestrin::reader
