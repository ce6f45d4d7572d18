#include "core/ini_settings_store.h"

namespace kestrin {

std::unique_ptr<SettingsStore> MakeSettingsStore() { return std::make_unique<IniSettingsStore>(); }

}  // namespace kestrin
