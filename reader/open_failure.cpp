/*
 * Words a failed port open for the operator. The place, given as COMn with its device or as the
 * device alone, is set into a text chosen by the error's kind in the given language.
 */
#include "reader/open_failure.h"

#include "i18n/companion_texts.h"

namespace kestrin::reader {

namespace {

// `where` names the place the text begins with.
std::string DescribeOpenFailureAt(const std::string& where, const link::OpenError& e, int lang) {
  const QString w = QString::fromStdString(where);
  Tx text = Tx::FailOther;
  switch (e.kind) {
    case link::OpenError::NotMapped:
      // A NotMapped error with a reason puts that reason beside the place; without a reason it
      // falls back to the plain NotMapped text.
      if (!e.reason.empty())
        return Text(Tx::FailNotMappedWhy, lang).arg(w, QString::fromStdString(e.reason)).toStdString();
      text = Tx::FailNotMapped;
      break;
    case link::OpenError::Missing: text = Tx::FailMissing; break;
    case link::OpenError::Busy: text = Tx::FailBusy; break;
    case link::OpenError::InUse: text = Tx::FailInUse; break;
    case link::OpenError::Permission: text = Tx::FailPermission; break;
    case link::OpenError::NulInPath: text = Tx::FailNulInPath; break;
    // Any other kind uses FailOther with the system's reason, or with FailCannotOpen's text when
    // the reason is empty.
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
  // Port 3 with device ttyS2 gives the place COM3 (ttyS2); with no device the place is just COM3.
  if (!e.device.empty()) where += " (" + e.device + ")";
  return DescribeOpenFailureAt(where, e, lang);
}

std::string DescribeDeviceOpenFailure(const link::OpenError& e, int lang) {
  return DescribeOpenFailureAt(e.device, e, lang);
}

}  // namespace kestrin::reader
