/*
 * Turns a reader::Outcome into English sentences. place() and where() name the port or device,
 * reason() builds one "could not ..." sentence from the outcome's status, and openFailure() words
 * a port that did not open. When the object holds a device path, that path stands in for COMn in
 * all of them. Text from the system or the reader goes through PrintableText or Printable before
 * it is joined in.
 */
#include "app/outcome_words.h"

#include "app/printable_text.h"
#include "reader/open_failure.h"

namespace kestrin::app {

std::string OutcomeWords::place(int port) const {
  return device_ ? PrintableText(*device_) : "COM" + std::to_string(port);
}

std::string OutcomeWords::where(const reader::Outcome& o) const {
  // With a device path held, that path already names the place, so nothing is added; the same
  // holds when the outcome names no device. Example: no path held, port 3, o.device "/dev/ttyUSB0"
  // gives "COM3 (/dev/ttyUSB0)".
  if (device_ || o.device.empty()) return place(o.port);
  return place(o.port) + " (" + PrintableText(o.device) + ")";
}

std::string OutcomeWords::reason(const reader::Outcome& o, const std::string& task) const {
  const std::string reader = "the reader on " + where(o);
  std::string why;
  switch (o.status) {
    // A done outcome gives an empty string, not a sentence.
    case reader::Status::Done: return {};
    case reader::Status::PortNotOpened: why = openFailure(o.port, o.openError); break;
    case reader::Status::NoReader: why = "no reader answered on any port; check its power and cable"; break;
    case reader::Status::NoAnswer:
      // answeredProbe separates a reader that sent its serial number but not its version from one
      // that sent nothing at o.speed.
      why = o.answeredProbe ? reader + " answered with its serial number " + Printable(o.serial) +
                                  " but not the request for its firmware version at " + o.speed +
                                  "; try again, or switch the reader off and on"
                            : reader + " did not answer at " + o.speed +
                                  "; check its power and cable, or find it with 'kestrin scan'";
      break;
    case reader::Status::Failed:
      why = reader + " answered the probe at " + o.speed + " but not the command; try again";
      break;
    case reader::Status::ReplyWrong:
      why = reader + " answered with a reply that cannot be used; try again, or see 'kestrin info'";
      break;
  }
  std::string text = "could not " + task + ": " + why;
  // A lost port is added after the status's own sentence, whatever the status.
  if (o.portLost) text += " (the port went away during the operation)";
  return text;
}

std::string OutcomeWords::openFailure(int port, const link::OpenError& e) const {
  // A device given by path has no port number.
  return PrintableText(device_ && !e.device.empty() ? reader::DescribeDeviceOpenFailure(e)
                                                    : reader::DescribeOpenFailure(port, e));
}

}  // namespace kestrin::app
