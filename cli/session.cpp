#include "cli/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "cli/text.h"

namespace kestrin::cli {

namespace {

// Why the settings file cannot be read; no error when it can, or is not there.
Error UnreadableSettings(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (ec) return Error::FromErrno(ec.value(), ec.message());
  if (status.type() != std::filesystem::file_type::regular) return {Error::Kind::Malformed, "not a regular file"};
  // Opened without waiting, so that a FIFO does not block here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno);
  ::close(fd);
  return {};
}

}  // namespace

link::PortsGroup CliStore::LoadPorts() {
  if (!portsOnce_) return file_.LoadPorts();
  if (!ports_) ports_ = file_.LoadPorts();
  return *ports_;
}

Session::Session(const Request& r)
    : r_(r),
      out_(r),
      file_(r.config),
      store_(file_, r.command == "scan" && !r.noSave && !r.device, r.command != "read") {}

std::optional<int> Session::start() {
  store_.LoadSettings(state_);
  state_.LanguageIndex = 0;  // messages for a person in English; nothing stored
  if (r_.port) state_.ScanCommNo = *r_.port;
  if (r_.speed) {
    state_.ScanBaudRateNo = *r_.speed;
    state_.ScanBaudRate = BaudSpecs[static_cast<size_t>(*r_.speed)];
  }
  app::SerialLine::Parts parts;
  if (r_.device) {
    // The device takes the place of the port number in use (COM1 when none).
    if (state_.ScanCommNo <= 0) state_.ScanCommNo = 1;
    parts.map = std::make_unique<link::FixedPortMap>(std::map<int, std::string>{{state_.ScanCommNo, *r_.device}});
  }
  line_ = std::make_unique<app::SerialLine>(store_, std::move(parts));
  if (r_.trace) {
    trace_ = std::make_unique<TracePrinter>(stderr, WallMsNow());
    line_->link().setTrafficObserver(trace_.get());
  }
  // A command goes to the reader where the caller says it is.
  if (r_.command == "scan" || state_.ScanCommNo > 0) return std::nullopt;

  std::string reason = "no port in use: give --port N or --device PATH, or run 'kestrin scan' first";
  if (const Error why = UnreadableSettings(file_.path()))
    reason = "the settings file " + PrintableText(file_.path()) + " cannot be read (" + PrintableText(why.message) +
             "): give --port N or --device PATH";
  return out_.failure(kPortClosed, reason, {{"command", QString::fromStdString(r_.command)}});
}

}  // namespace kestrin::cli
