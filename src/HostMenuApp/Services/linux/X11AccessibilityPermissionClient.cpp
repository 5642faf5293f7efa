#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "MacHostCore/Support/UniqueHandle.hpp"

namespace vemora {

namespace {
using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;
}

bool X11AccessibilityPermissionClient::isTrusted() {
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) return false;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor) != 0;
}

}  // namespace vemora
