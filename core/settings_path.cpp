#include <QSettings>
#include <QStandardPaths>

#include "core/settings_store.h"

namespace kestrin {

// On Linux the native format of QSettings is the INI format in a file named
// $XDG_CONFIG_HOME/Tolvane/Kestrin_Tools.conf (~/.config when unset). The name
// is made here as QSettings makes it, without a QSettings object: one reads
// the file as it is made, and a FIFO or /dev/zero there would hold the window
// before it ever shows.
std::string DefaultSettingsPath() {
#ifdef Q_OS_WIN
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tolvane"),
              QStringLiteral("Kestrin_Tools"));
  return s.fileName().toStdString();
#else
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
          QStringLiteral("/Tolvane/Kestrin_Tools.conf"))
      .toStdString();
#endif
}

}  // namespace kestrin
