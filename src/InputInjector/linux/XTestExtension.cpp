/*
 * Asks for the XTEST extension, either on a connection the caller holds or on a short-lived one to
 * the display DISPLAY names.
 */
#include "InputInjector/linux/XTestExtension.hpp"

#include <X11/extensions/XTest.h>

#include "Base/linux/XlibHandles.hpp"

namespace vemora {

bool hasXTestExtension(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;
}

bool xDisplayTakesSyntheticInput() {
  // A display that fails to open yields false before any extension query.
  DisplayOwner display(XOpenDisplay(nullptr));
  return display && hasXTestExtension(display.get());
}

}  // namespace vemora
