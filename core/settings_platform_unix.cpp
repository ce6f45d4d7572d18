#include <QStandardPaths>

#include "core/ini_settings_store.h"

namespace kestrin {

// The native format of QSettings is the INI format in a file named
// $XDG_CONFIG_HOME/Tolvane/Kestrin_Tools.conf (~/.config when unset). The name
// is made here as QSettings makes it, without a QSettings object: one reads
// the file as it is made, and a FIFO or /dev/zero there would hold the window
// before it ever shows.
std::string DefaultSettingsPath() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
          QStringLiteral("/Tolvane/Kestrin_Tools.conf"))
      .toStdString();
}

std::unique_ptr<SettingsStore> MakeSettingsStore() { return std::make_unique<IniSettingsStore>(); }

}  // namespace kestrin
