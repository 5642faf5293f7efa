#pragma once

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
};

}  // namespace vemora
