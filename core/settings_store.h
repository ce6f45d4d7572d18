// The four settings kept from one run to the next: ScanCommNo, ScanBaudRate,
// ScanBaudRateNo and LanguageFlag. On Linux they live in an INI file
// (organisation "Tolvane", application "Kestrin_Tools", user scope); on
// Windows in the registry. The same place may hold a [Ports] group that maps
// port numbers to devices.
#pragma once

#include <optional>
#include <string>

#include "link/port_map.h"
#include "core/state.h"

namespace kestrin {

// Where a window of its own stands on the screen and how large it is.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Defaults first, then the stored values in the order ScanCommNo,
  // ScanBaudRate, ScanBaudRateNo, LanguageFlag; the first unreadable value
  // ends the reading. Never reports a failure.
  virtual void LoadSettings(SharedState& s) = 0;
  // Writes ScanCommNo, ScanBaudRateNo, ScanBaudRate in that order; true
  // when they were written.
  virtual bool SaveScanSettings(const SharedState& s) = 0;
  // Writes LanguageFlag.
  virtual void SaveLanguage(const SharedState& s) = 0;
  // The [Ports] group (port numbers to devices), read anew at each call.
  // Settings that exist but cannot be read give an error and no ports.
  virtual link::PortsGroup LoadPorts() { return {}; }
  // The place of a companion window, kept in a group of its own (such as
  // [TagListWindow]) that the four settings above never share.
  virtual std::optional<WindowPlace> LoadWindowPlace(const std::string& group) { return std::nullopt; }
  virtual void SaveWindowPlace(const std::string& group, const WindowPlace& place) {}
};

// Path of the settings file QSettings uses for this application.
std::string DefaultSettingsPath();

}  // namespace kestrin
