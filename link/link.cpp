#include "link/link.h"

#include <cstring>

namespace kestrin::link {

Link::Link(Port& port, PortMap& map, Clock& clock, EventHook& hook)
    : port_(port), map_(map), clock_(clock), hook_(hook) {}

bool Link::OpenPort(int n, const std::string& spec) {
  if (port_.isOpen()) {
    lastOpenError_ = {OpenError::Busy, "", "another operation holds the port"};
    return false;
  }
  lastOpenError_ = {};
  held_ = false;  // a port that vanished before is closed already
  const std::optional<std::string> device = map_.device(n);
  if (!device) {
    lastOpenError_ = {OpenError::NotMapped, "", "port COM" + std::to_string(n) + " maps to no device"};
    PortHandle = -1;
    return false;
  }
  if (!port_.open(*device, spec, &lastOpenError_)) {
    if (lastOpenError_.device.empty()) lastOpenError_.device = *device;
    PortHandle = -1;
    return false;
  }
  PortHandle = port_.handle();
  held_ = true;
  return true;
}

void Link::ClosePort() {
  port_.close();
  held_ = false;
}

void Link::SendByte(int v) {
  const uint8_t b = static_cast<uint8_t>(v & 0xFF);
  port_.write(&b, 1);
  clock_.sleepMs(1);
}

void Link::SendBlock(const uint8_t* p, int k) {
  if (k > 0) port_.write(p, static_cast<size_t>(k));
  clock_.sleepMs(5);
}

bool Link::Transact(std::string_view command) {
  std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
  ReplyLength = 0;
  const int n = static_cast<int>(command.size() % 256);
  if (HasFramingByte(command.substr(0, static_cast<size_t>(n)))) return false;
  // TAB, the command, two checksum characters, CR: the command as one block,
  // every other byte on its own.
  const std::vector<uint8_t> frame = CommandFrame(command);

  port_.purge();
  SendByte(frame[0]);
  SendBlock(frame.data() + 1, n);
  SendByte(frame[static_cast<size_t>(n) + 1]);
  SendByte(frame[static_cast<size_t>(n) + 2]);
  SendByte(frame[static_cast<size_t>(n) + 3]);

  const uint32_t start = clock_.nowMs();
  for (;;) {
    const int b = port_.readByte();
    if (b >= 0) {
      ReplyBuffer[ReplyLength] = static_cast<uint8_t>(b);
      ++ReplyLength;
      if (ReplyLength >= kReplyBufferSize) ReplyLength = 0;
      if (b == kCr && ReplyBuffer[0] == kLf) break;
      continue;  // read on at once while bytes keep coming
    }
    hook_.serviceEvents();
    if (!port_.isOpen()) return false;  // gone, or never open: nothing more can come
    const uint32_t elapsed = clock_.nowMs() - start;  // unsigned: survives the wrap
    if (elapsed > kReplyTimeoutMs) return false;
    port_.waitReadable(static_cast<int>(kReplyTimeoutMs + 1 - elapsed));
  }

  // ReplyLength is at most 1023 here, so the terminator fits.
  ReplyBuffer[ReplyLength] = 0;
  ReplyText.assign(reinterpret_cast<const char*>(ReplyBuffer),
                   strnlen(reinterpret_cast<const char*>(ReplyBuffer), kReplyBufferSize));
  return VerifyReply();
}

bool Link::VerifyReply() const { return VerifyFrame(ReplyBuffer, ReplyLength); }

}  // namespace kestrin::link
