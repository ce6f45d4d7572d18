// Feeds arbitrary reply byte streams to the exchange through an in-memory
// port. Input: one flags byte, a command length byte and the command, then
// pieces of [delay ms][length][bytes]. Whatever comes, the exchange ends in
// true or false within its time-out plus one pause (plus the time the reads
// themselves take), inside its buffer, with the port closed afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/link.h"
#include "support/memory_port.h"

using namespace kestrin::link;

#define CHECK(cond) \
  do {              \
    if (!(cond)) std::abort(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t i = 0;
  const uint8_t flags = data[i++];
  const size_t cmdLen = std::min<size_t>(data[1], size - 2);
  i = 2;
  const std::string command(reinterpret_cast<const char*>(data + i), cmdLen);
  i += cmdLen;

  std::vector<MemoryPort::Chunk> chunks;
  while (i + 2 <= size) {
    MemoryPort::Chunk c;
    c.delayMs = data[i];
    const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
    i += 2;
    c.bytes.assign(reinterpret_cast<const char*>(data + i), n);
    c.vanish = (flags & 4) && n == 0;
    i += n;
    chunks.push_back(c);
  }

  VirtualClock clock(flags & 8 ? 0xFFFFFF00u : 5000u);
  MemoryPort port(clock);
  port.addDevice("/dev/ttyF");
  const uint32_t readCost = flags & 1;
  port.setReadCostMs(readCost);
  port.setResponder([&](const std::string&, const std::string&, const CommandScanner::Command&) {
    return chunks;
  });
  FixedPortMap map({{1, "/dev/ttyF"}});
  NoEvents hook;
  Link link(port, map, clock, hook);
  link.ReplyText = "previous";

  CHECK(link.OpenPort(1, "19200,e,8,1"));
  for (int round = 0; round < (flags & 2 ? 2 : 1); ++round) {
    const uint32_t t0 = clock.nowMs();
    const bool ok = link.Transact(command);
    const uint32_t took = clock.nowMs() - t0;
    // Frame pauses (9 ms) + 121 ms + the read time of every byte offered in
    // this round and, still arriving, in the one before.
    size_t offered = 0;
    for (const auto& c : chunks) offered += 2 * c.bytes.size();
    CHECK(took <= 9 + 122 + readCost * offered);
    CHECK(link.ReplyLength >= 0 && link.ReplyLength < kReplyBufferSize);
    if (ok) {
      CHECK(VerifyFrame(link.ReplyBuffer, link.ReplyLength));
      CHECK(!HasFramingByte(command.substr(0, command.size() % 256)));
    }
    // The fields the operations read never reach outside the text.
    (void)HexToInt(Field(link.ReplyText, 7, 8));
    (void)Field(link.ReplyText, 6, 8).size();
  }
  link.ClosePort();
  CHECK(!port.isOpen());
  return 0;
}
