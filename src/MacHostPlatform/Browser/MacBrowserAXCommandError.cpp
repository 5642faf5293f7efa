/*
 * Renders a command error two ways, as a sentence for the user and as a short tag for the event
 * recording. Each is chosen by kind and filled with either the error code or the action's
 * description.
 */
#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

namespace vemora {

// errorDescription runs in the initializer list. This works because kind_, code_ and action_ are
// declared before description_ and are already set; here action_ keeps its default.
MacBrowserAXCommandError::MacBrowserAXCommandError(Kind kind, MacBrowserAXErrorCode code)
    : kind_(kind), code_(code), description_(errorDescription()) {}

MacBrowserAXCommandError::MacBrowserAXCommandError(Kind kind, HostBrowserAction action)
    : kind_(kind), action_(action), description_(errorDescription()) {}

std::string MacBrowserAXCommandError::errorDescription() const {
  switch (kind_) {
    case Kind::menuUnavailable:
      return "Could not read the browser menu bar through Accessibility: " + std::to_string(code_) + ".";
    case Kind::commandNotFound:
      return "Could not find a stable Accessibility browser command for " + description(action_) + ".";
    case Kind::commandDisabled:
      return "The browser command is currently disabled for " + description(action_) + ".";
    case Kind::actionFailed:
      return "Browser Accessibility command failed: " + std::to_string(code_) + ".";
    case Kind::accessibilityNotTrusted:
      return "Accessibility access is required before browser commands can run.";
    case Kind::missingProcessIdentifier:
      return "Could not resolve the browser process for Accessibility control.";
  }
  // Reached only for a kind value outside the enumeration; the text is then empty.
  return {};
}

std::string MacBrowserAXCommandError::diagnosticDescription() const {
  switch (kind_) {
    case Kind::menuUnavailable:
      // For example, menuUnavailable(MacBrowserAXErrors::cannotComplete) gives
      // "menu-unavailable:-25204".
      return "menu-unavailable:" + std::to_string(code_);
    case Kind::commandNotFound:
      return "command-not-found:" + description(action_);
    case Kind::commandDisabled:
      return "command-disabled:" + description(action_);
    case Kind::actionFailed:
      return "action-failed:" + std::to_string(code_);
    case Kind::accessibilityNotTrusted:
      return "accessibility-not-trusted";
    case Kind::missingProcessIdentifier:
      return "missing-pid";
  }
  return {};
}

}  // namespace vemora
