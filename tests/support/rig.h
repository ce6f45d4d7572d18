// The reader logic in virtual time: an in-memory port, a virtual clock, the
// fake window, a counting settings store and the controller that routes
// clicks, all wired as the program wires them.
#pragma once

#include <map>
#include <memory>

#include "link/link.h"
#include "support/memory_port.h"
#include "app/controller.h"
#include "reader/window_context.h"
#include "support/fake_view.h"

namespace kestrin::testing {

struct CountingStore : SettingsStore {
  int scanWrites = 0;
  int languageWrites = 0;
  SharedState saved;
  void LoadSettings(SharedState&) override {}
  bool written = true;  // what a save reports
  bool SaveScanSettings(const SharedState& s) override {
    ++scanWrites;
    saved = s;
    return written;
  }
  void SaveLanguage(const SharedState&) override { ++languageWrites; }
};

struct ViewHook : link::EventHook {
  FakeView* view = nullptr;
  void serviceEvents() override {
    if (view) view->serviceEvents();
  }
};

struct Rig {
  link::VirtualClock clock{10000};
  link::MemoryPort port{clock};
  link::FixedPortMap map;
  ViewHook hook;
  link::Link link{port, map, clock, hook};
  FakeView view;
  SharedState state;
  CountingStore store;
  reader::Context context{link, view, state, store};
  app::ReaderController controller{context};

  // Ports 1..16 map to /dev/ttyK1.. ; `present` of them exist.
  explicit Rig(std::initializer_list<int> present = {3}) {
    for (int n = 1; n <= 17; ++n) map.set(n, "/dev/ttyK" + std::to_string(n));
    for (int n : present) port.addDevice("/dev/ttyK" + std::to_string(n));
    hook.view = &view;
    view.onChanged = [this](Ctl bar) { controller.changed(bar); };
  }

  // A found reader on COM3 at 19200,e,8,1.
  void found(int port = 3) {
    state.ReaderFound = true;
    state.ScanCommNo = port;
    state.ScanBaudRate = "19200,e,8,1";
    state.ScanBaudRateNo = 5;
  }

  // Answers with a function of the command text: the payload, or nothing
  // (silence) when it returns "-".
  void answer(std::function<std::string(const std::string&)> payload, uint32_t delayMs = 2) {
    port.setResponder([payload, delayMs](const std::string&, const std::string&,
                                          const link::CommandScanner::Command& cmd) {
      std::vector<link::MemoryPort::Chunk> out;
      const std::string p = payload(cmd.text);
      if (p != "-") out.push_back({delayMs, link::ReplyFrame(p), false});
      return out;
    });
  }

  void click(Ctl button) { controller.click(button); }

  std::vector<std::string> commands() const { return port.commands(); }
  // Devices opened, in order.
  std::vector<std::string> opens() const {
    std::vector<std::string> out;
    for (const auto& e : port.events)
      if (e.kind == link::MemoryPort::Event::Open) out.push_back(e.device + " " + e.data);
    return out;
  }
  // Virtual times of the first byte of each frame written, relative to the open.
  std::vector<uint32_t> frameTimes() const {
    std::vector<uint32_t> out;
    uint32_t opened = 0;
    for (const auto& e : port.events) {
      if (e.kind == link::MemoryPort::Event::Open) opened = e.at;
      if (e.kind == link::MemoryPort::Event::Write && !e.data.empty() && e.data[0] == '\t')
        out.push_back(e.at - opened);
    }
    return out;
  }
};

// Payloads of the reader's replies.
inline std::string InfoPayload(const std::string& id = "07", const std::string& serial = "KT000123") {
  return "R" + id + "0" + serial;  // 12 bytes: a 16-byte frame
}

}  // namespace kestrin::testing
