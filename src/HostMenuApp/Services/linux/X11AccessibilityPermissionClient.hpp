#pragma once

#include "HostMenuApp/Services/AccessibilityPermissionClient.hpp"

namespace vemora {

// Control of mouse and keyboard on an X11 desktop: the display named by DISPLAY
// opens and takes synthetic input (it has the XTEST extension). There is no
// per-application grant and no prompt to show, so requestPrompt() only checks,
// and the guidance names what is missing instead.
class X11AccessibilityPermissionClient final : public AccessibilityPermissionClient {
 public:
  // Opens and closes a connection of its own at each call, so a display that
  // comes or goes is seen at the next check.
  bool isTrusted() override;
  bool requestPrompt() override { return isTrusted(); }
  // An X display with XTEST, and how to get one.
  std::optional<std::string> guidance() override;
};

}  // namespace vemora
