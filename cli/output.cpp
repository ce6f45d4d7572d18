/*
 * Writes each command's outcome. Results go to standard output through WriteResult, as one compact
 * JSON line with --json and as the given text otherwise; errors and notes go to standard error
 * with "kestrin: " first. A failed outcome goes through failed(), which maps its status to an exit
 * code with ExitCode, gets a sentence from the OutcomeWords, and hands both to failure().
 */
#include "cli/output.h"

#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/text.h"

namespace kestrin::cli {

std::string Shortened(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // The cut counts bytes: with max 64, a 70-byte text gives its first 64 bytes plus "...", 67 in
  // all.
  return text.substr(0, max) + "...";
}

int WriteResult(const std::string& text) {
  // errno is cleared first so that a short write that sets no errno is reported as "write failed"
  // and not as an older error.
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
  // Without --json an empty text writes nothing and still counts as done.
  return out.empty() ? kDone : WriteResult(out);
}

int Output::failure(int code, const std::string& reason, QJsonObject json) const {
  error(reason);
  json["ok"] = false;
  json["error"] = QString::fromStdString(reason);
  // With --json the failure object also goes to standard output; result()'s code is dropped, so
  // `code` is always what is returned.
  if (r_.json) result(json, {});
  return code;
}

std::string Output::place(int port) const { return words_.place(port); }

QJsonObject Output::base(const reader::Outcome& o) const {
  // A device given by path has no port number, so "port" is null then.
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
    // Every other status, NoAnswer among them, exits with kFailed.
    default: return kFailed;
  }
}

std::string Output::where(const reader::Outcome& o) const { return words_.where(o); }

std::string Output::reason(const reader::Outcome& o, const std::string& task) const {
  return words_.reason(o, task);
}

std::string Output::openFailure(int port, const link::OpenError& e) const { return words_.openFailure(port, e); }

int Output::failed(const reader::Outcome& o, const std::string& task, QJsonObject json) const {
  return failure(ExitCode(o), reason(o, task), std::move(json));
}

}  // namespace kestrin::cli
