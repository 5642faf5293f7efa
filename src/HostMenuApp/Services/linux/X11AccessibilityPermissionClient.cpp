#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"

#include "HostMenuApp/Support/L10n.hpp"

// Last: its macros (Bool, Status, None) break the headers above.
#include <X11/extensions/XTest.h>
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

namespace {}

bool X11AccessibilityPermissionClient::isTrusted() {
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) return false;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor) != 0;
}

std::optional<std::string> X11AccessibilityPermissionClient::guidance() {
  return L10n::string("permission_mouse_keyboard_xtest_missing_body");
}

}  // namespace vemora
