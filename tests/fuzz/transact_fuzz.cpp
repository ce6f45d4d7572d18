// Feeds arbitrary reply byte streams to the exchange through an in-memory
// port. Input: one flags byte, a command length byte and the command, then
// pieces of [delay ms][length][bytes]. Whatever comes, the exchange ends in
// true or false within its time-out plus one pause (plus the time the reads
// themselves take), inside its buffer, with the port closed afterwards.
//
// KESTRIN_FUZZ_PLANT=crash, leak or ubsan in the environment plants that fault
// in the harness, on the first input: the test of the fuzz step
// (tests/fuzz/fuzz_script_test.sh) shows with it that a finding fails the run.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

namespace {

enum class Plant { None, Crash, Leak, Ubsan };

Plant Planted() {
  static const Plant plant = [] {
    const char* v = std::getenv("KESTRIN_FUZZ_PLANT");
    if (!v) return Plant::None;
    if (std::strcmp(v, "crash") == 0) return Plant::Crash;
    if (std::strcmp(v, "leak") == 0) return Plant::Leak;
    if (std::strcmp(v, "ubsan") == 0) return Plant::Ubsan;
    return Plant::None;
  }();
  return plant;
}

void RunPlanted(size_t size) {
  switch (Planted()) {
    case Plant::None: return;
    case Plant::Crash: std::abort();
    case Plant::Leak: {
      // The block's address passes through a volatile, so that the compiler
      // cannot leave the allocation out; then nothing points to it.
      [[maybe_unused]] static void* volatile sink;
      sink = std::malloc(64 + size);
      sink = nullptr;
      return;
    }
    case Plant::Ubsan: {
      volatile int big = INT_MAX;
      volatile int sum = big + static_cast<int>(size % 7 + 1);  // signed overflow
      (void)sum;
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunPlanted(size);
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
