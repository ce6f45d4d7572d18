/*
 * Returns the path QSettings gives for the user-scope INI settings file, as a std::string.
 */
#include <QSettings>

#include "shell/settings_store.h"

namespace kestrin {

std::string DefaultSettingsPath() {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane"),
              QStringLiteral("Kestrin_Tools"));
  return s.fileName().toStdString();
}

}  // namespace kestrin
