/*
 * Names a Ctl from a table built, like the enum, from KESTRIN_CONTROLS after frmModule for Form;
 * unknown values give an empty name.
 */
#include "core/view.h"

namespace kestrin {

const char* CtlName(Ctl c) {
  static constexpr const char* kNames[] = {
      "frmModule",
#define KESTRIN_CONTROL_NAME(name) #name,
      KESTRIN_CONTROLS(KESTRIN_CONTROL_NAME)
#undef KESTRIN_CONTROL_NAME
  };
  const auto i = static_cast<size_t>(c);
  return i < std::size(kNames) ? kNames[i] : "";
}

}  // namespace kestrin
