// The settings store over an INI file (QSettings).
//
// The four settings are top-level keys of the file ([General] group):
// ScanCommNo and ScanBaudRateNo as whole decimal numbers, ScanBaudRate and
// LanguageFlag as texts. Other groups and keys in the file, the [Ports] group
// above all, belong to other parts of the tool and are kept by every write
// (QSettings writes the whole file anew: comments and line order are not
// kept, values are).
//
// Failures are silent:
// - a missing file, or one that cannot be read, gives the defaults and is not
//   created by reading;
// - a file that QSettings cannot parse gives the defaults and is never
//   written: a write would replace it with the little QSettings understood of
//   it. The operator's choices then last for the run only;
// - a file without the owner's write permission is not written, even by root
//   (the permission is taken as the owner's wish);
// - an integer value that is not a whole decimal number within 32 bits, or a
//   text value that is not text, is a value of the wrong type: the reading
//   stops there and the settings not yet read keep their defaults.
// Reading writes nothing, not even a temporary file, and the file is parsed
// again only when it changed (its size, times or inode): the many port
// lookups of a sweep read it once.
// After loading, ScanBaudRate and ScanBaudRateNo name the same BaudSpecs entry:
// the index follows the text when the text is one of the twelve, otherwise
// both take their defaults.
#pragma once

#include <string>

#include "core/stored_settings.h"

namespace kestrin {

class IniSettingsStore : public StoredSettings {
 public:
  // The file at `path`; DefaultSettingsPath() when empty.
  explicit IniSettingsStore(std::string path = {});
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrin
