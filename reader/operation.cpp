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
      return text + ": no device for this port number (see the [Ports] group of the settings file)";
    case link::OpenError::Missing:
      return text + ": no such device — is the adapter plugged in?";
    case link::OpenError::Busy:
      return text + ": busy — another program holds the port";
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

bool OpenReaderPort(Context& c) {
  if (c.link.OpenPort(c.state.ScanCommNo, c.state.ScanBaudRate)) return true;
  c.view.setDetail(Ctl::pnMsg, DescribeOpenFailure(c.state.ScanCommNo, c.link.lastOpenError()));
  return false;
}

namespace {

// Steps shared by both forms: returns false when the gate refused.
bool Begin(Context& c, const std::function<void()>& preparation, const std::string& nameMessage,
           bool repaint) {
  c.view.setHourglass(true);
  c.view.setEnabled(Ctl::Form, false);
  c.view.setDetail(Ctl::pnMsg, {});
  if (!c.state.ReaderFound) {
    ReportFailure(c, 1);
    return false;
  }
  if (preparation) preparation();
  c.view.setCaption(Ctl::pnMsg, nameMessage);
  if (repaint) c.serviceEvents();
  return true;
}

void Finish(Context& c, bool success, int okRow, int errorRow) {
  if (c.link.portLost())
    c.view.setDetail(Ctl::pnMsg, "COM" + std::to_string(c.state.ScanCommNo) +
                                     ": the port went away during the operation");
  if (success) {
    ReportSuccess(c, okRow);
  } else {
    ReportFailure(c, errorRow);
  }
}

void End(Context& c) {
  c.view.setEnabled(Ctl::Form, true);
  c.view.setHourglass(false);
}

}  // namespace

void RunReaderOperation(Context& c, const Operation& op) {
  if (Begin(c, op.preparation, op.nameMessage, op.repaint)) {
    bool success = false;
    if (OpenReaderPort(c)) {
      for (int attempt = 0; attempt < op.tries && !success; ++attempt) {
        c.sleep(op.pauseMs);
        if (!ProbeReader(c.link)) continue;
        c.sleep(op.pauseMs);
        const std::string command = op.command();
        if (!c.link.Transact(command)) continue;
        success = op.successAction ? op.successAction() : true;
      }
      c.link.ClosePort();
    }
    Finish(c, success, op.okRow, op.errorRow);
  }
  End(c);
}

void RunSingleCommand(Context& c, const std::string& nameMessage, const std::string& command,
                      int okRow, int errorRow) {
  if (Begin(c, nullptr, nameMessage, false)) {
    bool success = false;
    if (OpenReaderPort(c)) {
      c.sleep(50);
      success = c.link.Transact(command);
      c.link.ClosePort();
    }
    Finish(c, success, okRow, errorRow);
  }
  End(c);
}

}  // namespace kestrin::reader
