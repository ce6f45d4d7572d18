#include <QSettings>

#include "core/settings_store.h"

namespace kestrin {

// On Linux the native format of QSettings is the INI format in a file named
// $XDG_CONFIG_HOME/Tolvane/Kestrin_Tools.conf (~/.config when unset).
std::string DefaultSettingsPath() {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tolvane"),
              QStringLiteral("Kestrin_Tools"));
  return s.fileName().toStdString();
}

}  // namespace kestrin
