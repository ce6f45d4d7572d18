// The settings store's logic, the same on every platform, over the place the
// values are kept (a SettingsBackend: an INI file on Linux, the registry on
// Windows):
// - which values: ScanCommNo and ScanBaudRateNo (integers), ScanBaudRate and
//   LanguageFlag (texts);
// - reading: defaults first, then the stored values in the order ScanCommNo,
//   ScanBaudRate, ScanBaudRateNo, LanguageFlag; a value of the wrong type ends
//   the reading there, silently, and the rest keep their defaults. Afterwards
//   ScanBaudRate and ScanBaudRateNo name the same serial setting: the index
//   follows the text when the text is one of the twelve, else both take their
//   defaults;
// - writing: the three scan values in one step (ScanCommNo, ScanBaudRateNo,
//   ScanBaudRate), or LanguageFlag alone. Failures are silent.
// The places of the companion windows are kept under "Group/Name" paths (a
// group of their own in the INI file), never among the four.
#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/settings_store.h"

namespace kestrin {

class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // The value stored under a top-level name, typed as the place keeps it;
  // nothing when there is none or the place cannot be read.
  virtual std::optional<QVariant> value(const QString& name) = 0;
  // Writes the values, in order, in one step; a place that must be left
  // alone (or cannot be written) is left as it is. True when written.
  virtual bool write(const std::vector<std::pair<QString, QVariant>>& values) = 0;
  // The [Ports] group (port numbers to device paths).
  virtual link::PortsGroup ports() = 0;
  // Whether an integer may be kept as decimal text (an INI file keeps every
  // value as text; the registry keeps numbers as numbers).
  virtual bool integersAsText() const = 0;
  // Called before a reading and after it: a backend that reads a snapshot
  // takes it here.
  virtual void beginReading() {}
  virtual void endReading() {}
};

class StoredSettings : public SettingsStore {
 public:
  explicit StoredSettings(std::unique_ptr<SettingsBackend> backend);
  void LoadSettings(SharedState& s) override;
  bool SaveScanSettings(const SharedState& s) override;
  void SaveLanguage(const SharedState& s) override;
  link::PortsGroup LoadPorts() override;
  // X, Y, Width and Height in the group (integers); all four or nothing.
  std::optional<WindowPlace> LoadWindowPlace(const std::string& group) override;
  void SaveWindowPlace(const std::string& group, const WindowPlace& place) override;

 protected:
  SettingsBackend& backend() { return *backend_; }

 private:
  std::unique_ptr<SettingsBackend> backend_;
};

// The store of this platform: the INI file at DefaultSettingsPath() on
// Linux; the registry on Windows.
std::unique_ptr<SettingsStore> MakeSettingsStore();

}  // namespace kestrin
