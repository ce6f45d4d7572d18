#include "cli/output.h"

#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/text.h"
#include "reader/context.h"

namespace kestrin::cli {

std::string Shortened(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, max) + "...";
}

int WriteResult(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return kDone;
  const std::string line =
      std::string("kestrin: standard output: ") + (errno ? std::strerror(errno) : "write failed") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return kFailed;
}

void Output::error(const std::string& text) const {
  const std::string line = "kestrin: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Output::note(const std::string& text) const {
  if (!r_.quiet) error(text);
}

int Output::result(const QJsonObject& json, const std::string& text) const {
  const std::string out =
      r_.json ? QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() + "\n" : text;
  return out.empty() ? kDone : WriteResult(out);
}

int Output::failure(int code, const std::string& reason, QJsonObject json) const {
  error(reason);
  json["ok"] = false;
  json["error"] = QString::fromStdString(reason);
  if (r_.json) result(json, {});
  return code;
}

std::string Output::place(int port) const {
  return r_.device ? PrintableText(*r_.device) : "COM" + std::to_string(port);
}

QJsonObject Output::base(const reader::Outcome& o) const {
  return {{"ok", o.ok()},
          {"status", reader::StatusWord(o.status)},
          {"command", QString::fromStdString(r_.command)},
          {"port", r_.device ? QJsonValue(QJsonValue::Null) : QJsonValue(o.port)},
          {"device", QString::fromStdString(PrintableText(o.device))},
          {"speed", QString::fromStdString(o.speed)}};
}

int Output::ExitCode(const reader::Outcome& o) {
  switch (o.status) {
    case reader::Status::Done: return kDone;
    case reader::Status::PortNotOpened: return kPortClosed;
    case reader::Status::NoReader: return kNotFound;
    default: return kFailed;
  }
}

std::string Output::where(const reader::Outcome& o) const {
  if (r_.device || o.device.empty()) return place(o.port);
  return place(o.port) + " (" + PrintableText(o.device) + ")";
}

std::string Output::reason(const reader::Outcome& o, const std::string& task) const {
  const std::string reader = "the reader on " + where(o);
  std::string why;
  switch (o.status) {
    case reader::Status::Done: return {};
    case reader::Status::PortNotOpened: why = openFailure(o.port, o.openError); break;
    case reader::Status::NoReader: why = "no reader answered on any port; check its power and cable"; break;
    case reader::Status::NoAnswer:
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
  if (o.portLost) text += " (the port went away during the operation)";
  return text;
}

std::string Output::openFailure(int port, const link::OpenError& e) const {
  // A device given by path has no port number.
  return PrintableText(r_.device && !e.device.empty() ? reader::DescribeDeviceOpenFailure(e)
                                                      : reader::DescribeOpenFailure(port, e));
}

int Output::failed(const reader::Outcome& o, const std::string& task, QJsonObject json) const {
  return failure(ExitCode(o), reason(o, task), std::move(json));
}

}  // namespace kestrin::cli
