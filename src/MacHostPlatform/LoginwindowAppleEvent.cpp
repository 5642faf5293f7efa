/*
 * Names each LoginwindowAppleEvent by its case, as messages write it.
 */
#include "MacHostPlatform/LoginwindowAppleEvent.hpp"

namespace vemora {

std::string caseName(LoginwindowAppleEvent event) {
  switch (event) {
    case LoginwindowAppleEvent::logout:
      return "logout";
    case LoginwindowAppleEvent::reallyLogout:
      return "reallyLogout";
    case LoginwindowAppleEvent::showRestartDialog:
      return "showRestartDialog";
    case LoginwindowAppleEvent::restart:
      return "restart";
    case LoginwindowAppleEvent::showShutdownDialog:
      return "showShutdownDialog";
    case LoginwindowAppleEvent::shutdown:
      return "shutdown";
  }
  // Only a value outside the six cases reaches here, and it is named "unknown".
  return "unknown";
}

}  // namespace vemora
