/*
 * Drives one reader exchange at a time. OpenPort resolves a port number through the PortMap and
 * opens the device. Transact frames a command, paces it out, reads until a complete reply or the
 * time-out, and checks the reply. ClosePort ends the session. ReplyBuffer, ReplyLength, ReplyText
 * and PortHandle are left behind by the last call for callers to read. When an observer is set,
 * every open, close and exchange is also reported as a TrafficRecord.
 */
#include "link/link.h"

#include <cstring>

#include "text/text.h"

namespace kestrin::link {

namespace {

// A flood without a CR is kept to this much in a traffic record.
constexpr size_t kRecordedReplyLimit = 2048;

}  // namespace

// Maps an open failure to a general Error kind; for example, Missing and NotMapped both become
// NotFound. The OpenError itself is attached, so OpenErrorOf can recover its exact kind and
// device.
Error OpenFailure(OpenError e) {
  Error::Kind kind = Error::Kind::System;
  switch (e.kind) {
    case OpenError::NotMapped:
    case OpenError::Missing: kind = Error::Kind::NotFound; break;
    case OpenError::Busy:
    case OpenError::InUse: kind = Error::Kind::Busy; break;
    case OpenError::Permission: kind = Error::Kind::Denied; break;
    case OpenError::NulInPath: kind = Error::Kind::Malformed; break;
    case OpenError::None:
    case OpenError::Other: break;
  }
  std::string message = e.reason;
  return Error(kind, std::move(message)).With(std::move(e));
}

// An Error without an attached OpenError becomes Other, with its message as the reason; an ok
// Error gives a default OpenError.
OpenError OpenErrorOf(const Error& error) {
  if (const OpenError* e = error.Detail<OpenError>()) return *e;
  if (error.ok()) return {};
  return {OpenError::Other, "", error.message};
}

const char* EndingWord(TrafficRecord::Ending ending) {
  switch (ending) {
    case TrafficRecord::Ok: return "ok";
    case TrafficRecord::Timeout: return "timeout";
    case TrafficRecord::Checksum: return "checksum";
    case TrafficRecord::Incomplete: return "incomplete";
    case TrafficRecord::NotSent: return "not-sent";
    case TrafficRecord::Lost: return "lost";
  }
  return "";
}

// Stamps the wall time only if the caller has not; callers check observer_ before calling.
void Link::report(TrafficRecord& r) {
  if (r.wallMs == 0) r.wallMs = WallMsNow();
  observer_->record(r);
}

Link::Link(Port& port, PortMap& map, Clock& clock, EventHook& hook)
    : port_(port), map_(map), clock_(clock), hook_(hook) {}

Result<void> Link::OpenPort(int n, const std::string& spec) {
  TrafficRecord r;
  r.kind = TrafficRecord::OpenFailed;
  r.port = n;
  r.sent = spec;
  if (port_.isOpen()) {
    // A second open while one is held is refused without touching the port, and the failure names
    // the device already open.
    const OpenError held{OpenError::InUse, openedDevice_, "this program holds the port"};
    if (observer_) {
      r.device = openedDevice_;
      r.reason = held.reason;
      report(r);
    }
    return OpenFailure(held);
  }
  OpenError failure;
  held_ = false;  // a port that vanished before is closed already
  const Result<std::string> device = map_.device(n);
  if (!device) {
    failure = {OpenError::NotMapped, "", device.error().message};
    PortHandle = -1;
  } else if (device->find('\0') != std::string::npos) {
    // The system's calls would take the path only up to the NUL (another
    // device), and Qt's lock file for such a name recurses until the stack
    // runs out: such a path is refused before anything is opened.
    failure = {OpenError::NulInPath, "", "the device path holds a NUL byte"};
    PortHandle = -1;
  } else if (const Result<void> opened = port_.open(*device, spec); !opened) {
    failure = OpenErrorOf(opened.error());
    // Keeps the device name the port gave, if any, else the mapped path.
    if (failure.device.empty()) failure.device = *device;
    PortHandle = -1;
  } else {
    PortHandle = port_.handle();
    held_ = true;
    openedPort_ = n;
    openedDevice_ = *device;
  }
  if (observer_) {
    // The record starts as OpenFailed and switches to Open only on success. Its device stays empty
    // when the mapping failed.
    r.kind = held_ ? TrafficRecord::Open : TrafficRecord::OpenFailed;
    r.device = device.value_or(std::string());
    r.reason = failure.reason;
    report(r);
  }
  if (!held_) return OpenFailure(std::move(failure));
  return {};
}

bool Link::ClosePort() {
  // Read before closing, so the returned flag and the Close record describe the port as it was.
  const bool lost = portLost();
  port_.close();
  held_ = false;
  if (observer_ && !openedDevice_.empty()) {
    TrafficRecord r;
    r.kind = TrafficRecord::Close;
    r.port = openedPort_;
    r.device = openedDevice_;
    r.ending = lost ? TrafficRecord::Lost : TrafficRecord::Ok;
    report(r);
  }
  return lost;
}

void Link::SendByte(int v) {
  const uint8_t b = static_cast<uint8_t>(v & 0xFF);
  port_.write(&b, 1);
  // Each single byte is followed by a 1 ms pause, and the command block by 5 ms even when it is
  // empty, so sending any frame takes at least 9 ms of pauses.
  clock_.sleepMs(1);
}

void Link::SendBlock(const uint8_t* p, int k) {
  if (k > 0) port_.write(p, static_cast<size_t>(k));
  clock_.sleepMs(5);
}

bool Link::Transact(std::string_view command) {
  TrafficRecord r;
  if (observer_) {
    r.wallMs = WallMsNow();
    r.port = openedPort_;
    r.device = openedDevice_;
  }
  const uint32_t begun = clock_.nowMs();
  // Without an observer no record is built, and exchange skips recording the bytes.
  const TrafficRecord::Ending ending = exchange(command, observer_ ? &r : nullptr);
  if (observer_) {
    r.ending = ending;
    r.durationMs = clock_.nowMs() - begun;
    report(r);
  }
  return ending == TrafficRecord::Ok;
}

TrafficRecord::Ending Link::exchange(std::string_view command, TrafficRecord* r) {
  std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
  ReplyLength = 0;
  const int n = static_cast<int>(command.size() % 256);
  // A TAB, LF or CR in the sent part would end or restart the frame. Such a command is refused
  // before anything is purged or written, and the record's sent text stays empty.
  if (HasFramingByte(command.substr(0, static_cast<size_t>(n)))) return TrafficRecord::NotSent;
  // Taken before sending: a port that closes during the wait ends as Lost, and one that was never
  // open ends as NotSent.
  const bool wasOpen = port_.isOpen();
  // TAB, the command, two checksum characters, CR: the command as one block,
  // every other byte on its own.
  const std::vector<uint8_t> frame = CommandFrame(command);
  if (r) r->sent.assign(frame.begin(), frame.end());

  port_.purge();
  SendByte(frame[0]);
  SendBlock(frame.data() + 1, n);
  // frame[n+1] and frame[n+2] are the checksum characters; frame[n+3] is the CR.
  SendByte(frame[static_cast<size_t>(n) + 1]);
  SendByte(frame[static_cast<size_t>(n) + 2]);
  SendByte(frame[static_cast<size_t>(n) + 3]);

  const uint32_t start = clock_.nowMs();
  for (;;) {
    const int b = port_.readByte();
    if (b >= 0) {
      if (r && r->received.size() < kRecordedReplyLimit) r->received.push_back(static_cast<char>(b));
      ReplyBuffer[ReplyLength] = static_cast<uint8_t>(b);
      ++ReplyLength;
      // Wraps the write index to 0 instead of running past the buffer, so the terminator below
      // always fits.
      if (ReplyLength >= kReplyBufferSize) ReplyLength = 0;
      // A reply ends at the first CR once the buffer starts with LF. A CR without a leading LF is
      // kept, and reading goes on.
      if (b == kCr && ReplyBuffer[0] == kLf) break;
      continue;  // read on at once while bytes keep coming
    }
    // Lets the window handle paints, timers and clicks while waiting, so their handlers can run in
    // the middle of an exchange.
    hook_.serviceEvents();
    if (!port_.isOpen())  // gone, or never open: nothing more can come
      return wasOpen ? TrafficRecord::Lost : TrafficRecord::NotSent;
    const uint32_t elapsed = clock_.nowMs() - start;  // unsigned: survives the wrap
    // Checked only when no byte is waiting, so a steady stream keeps being read past the limit. If
    // some bytes arrived but no complete frame, the ending is Incomplete.
    if (elapsed > kReplyTimeoutMs) return ReplyLength == 0 ? TrafficRecord::Timeout : TrafficRecord::Incomplete;
    // Waits at most the time left plus 1 ms, so the next pass either has a byte or finds the
    // elapsed time over the limit.
    port_.waitReadable(static_cast<int>(kReplyTimeoutMs + 1 - elapsed));
  }

  // ReplyLength is at most 1023 here, so the terminator fits.
  ReplyBuffer[ReplyLength] = 0;
  // strnlen stops at the first zero byte, so ReplyText is cut at a NUL inside the reply.
  // VerifyReply still checks all ReplyLength bytes.
  ReplyText.assign(reinterpret_cast<const char*>(ReplyBuffer),
                   strnlen(reinterpret_cast<const char*>(ReplyBuffer), kReplyBufferSize));
  return VerifyReply() ? TrafficRecord::Ok : TrafficRecord::Checksum;
}

bool Link::VerifyReply() const { return VerifyFrame(ReplyBuffer, ReplyLength); }

}  // namespace kestrin::link
