// The settings in the Windows registry, through QSettings in its native
// format: numbers as REG_DWORD, texts as REG_SZ. Only the access lives here;
// what is read and written, and in which order, is StoredSettings'.
//
// The values are read from the user's key, and where the user's key has none
// from the machine's key HKEY_LOCAL_MACHINE\Software\Tolvane\Kestrin_Tools
// (where an installation may have put them). They are written to the user's
// key: an operator without administrator rights cannot write under
// HKEY_LOCAL_MACHINE, and a write that silently failed there would lose every
// setting.
#include <QSettings>

#include "core/stored_settings.h"

namespace kestrin {

// Where the settings live: the user's key, as QSettings names it.
std::string DefaultSettingsPath() {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tolvane"),
              QStringLiteral("Kestrin_Tools"));
  return s.fileName().toStdString();
}
namespace {

const QString kMachineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Kestrin_Tools");
const QString kUserKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Tolvane\\Kestrin_Tools");

class RegistryBackend : public SettingsBackend {
 public:
  std::optional<QVariant> value(const QString& name) override {
    for (const QString& key : {kUserKey, kMachineKey}) {
      QSettings s(key, QSettings::NativeFormat);
      if (s.contains(name)) return s.value(name);
    }
    return std::nullopt;
  }

  bool write(const std::vector<std::pair<QString, QVariant>>& values) override {
    QSettings s(kUserKey, QSettings::NativeFormat);
    for (const auto& [name, v] : values) s.setValue(name, v);
    s.sync();
    return s.status() == QSettings::NoError;
  }

  link::PortsGroup ports() override {
    link::PortsGroup group;
    for (const QString& key : {kUserKey, kMachineKey}) {
      QSettings s(key, QSettings::NativeFormat);
      if (!s.childGroups().contains(QStringLiteral("Ports"))) continue;
      group.present = true;
      s.beginGroup(QStringLiteral("Ports"));
      for (const QString& name : s.childKeys()) {
        bool ok = false;
        const int n = name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt(&ok) : 0;
        const QString path = s.value(name).toString();
        if (ok && n >= 1 && !path.isEmpty()) group.ports[n] = path.toStdString();
      }
      break;
    }
    return group;
  }

  bool integersAsText() const override { return false; }
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSettingsStore() {
  return std::make_unique<StoredSettings>(std::make_unique<RegistryBackend>());
}

}  // namespace kestrin
