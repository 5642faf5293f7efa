#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"

#include "HostMenuApp/Support/L10n.hpp"

// Last: its macros (Bool, Status, None) break the headers above.
#include "InputInjector/linux/XTestExtension.hpp"

namespace vemora {

bool X11AccessibilityPermissionClient::isTrusted() { return xDisplayTakesSyntheticInput(); }

std::optional<std::string> X11AccessibilityPermissionClient::guidance() {
  return L10n::string("permission_mouse_keyboard_xtest_missing_body");
}

}  // namespace vemora
