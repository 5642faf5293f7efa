#pragma once

#include <optional>
#include <string>

namespace vemora {

// Whether the host may control the mouse and keyboard, asked of the desktop.
// Called on the GUI thread.
class AccessibilityPermissionClient {
 public:
  virtual ~AccessibilityPermissionClient() = default;

  virtual bool isTrusted() = 0;
  // Asks the desktop to offer the user the permission, where it has such a
  // prompt; the trust at this moment.
  virtual bool requestPrompt() = 0;
  // Where the desktop has no prompt that leads the user to the grant: what is
  // missing and what fixes it, for the application to show beside the
  // permission; nothing can grant it meanwhile, so no grant is waited for. None
  // where the prompt shows the way.
  virtual std::optional<std::string> guidance() = 0;
};

}  // namespace vemora
