// What every command that talks to a reader stands on: the settings file as
// the command line uses it, the shared state set from the options, the serial
// line to the reader, and --trace.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/serial_line.h"
#include "cli/output.h"
#include "cli/request.h"
#include "cli/trace.h"
#include "core/ini_settings_store.h"
#include "core/state.h"
#include "core/tag_listener.h"
#include "reader/operation_context.h"

namespace kestrin::cli {

// The window's settings file, written only by a scan that may store its find.
// A one-shot command reads the [Ports] group once; a reading, which may run
// for days, reads it at every opening as the window does.
class CliStore : public SettingsStore {
 public:
  CliStore(SettingsStore& file, bool save, bool portsOnce) : file_(file), save_(save), portsOnce_(portsOnce) {}
  void LoadSettings(SharedState& s) override { file_.LoadSettings(s); }
  bool SaveScanSettings(const SharedState& s) override { return save_ && file_.SaveScanSettings(s); }
  void SaveLanguage(const SharedState&) override {}
  link::PortsGroup LoadPorts() override;

 private:
  SettingsStore& file_;
  bool save_;
  bool portsOnce_;
  std::optional<link::PortsGroup> ports_;
};

class Session {
 public:
  explicit Session(const Request& r);

  // The settings loaded, the options applied, the serial line built.
  // Returns the exit code when the command cannot go on (no port in use).
  std::optional<int> start();

  const Request& request() const { return r_; }
  const Output& output() const { return out_; }
  SharedState& state() { return state_; }
  app::SerialLine& line() { return *line_; }
  // What the operations are called with; `tags` is told of tag reads.
  reader::OpContext ops(TagListener* tags = nullptr) { return {line_->link(), state_, store_, nullptr, tags}; }

 private:
  const Request& r_;
  Output out_;
  IniSettingsStore file_;
  CliStore store_;
  SharedState state_;
  std::unique_ptr<app::SerialLine> line_;
  std::unique_ptr<TracePrinter> trace_;
};

// The commands, each over a started session (ports needs none). Each returns
// the exit code.
int RunPorts(const Request& r);
int RunScan(Session& s);
int RunInfo(Session& s);
int RunOneShot(Session& s);
// set, get, info and reset --via: through the broker, no session.
int RunVia(const Request& r);
int RunRead(Session& s);

}  // namespace kestrin::cli
