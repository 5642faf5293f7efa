// The injector's permission checks on an X11 desktop, where the display itself is
// the grant: there is no per-application trust to ask for and no prompt to show.
#include "InputInjector/InputInjector.hpp"
#include "InputInjector/linux/XTestExtension.hpp"

namespace vemora {

bool InputInjector::HasAccessibilityPermission() { return xDisplayTakesSyntheticInput(); }

bool InputInjector::RequestAccessibilityPermission(bool) { return xDisplayTakesSyntheticInput(); }

}  // namespace vemora
