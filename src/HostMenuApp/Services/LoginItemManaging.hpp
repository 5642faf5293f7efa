#pragma once

namespace vemora {

// Whether the application opens when the user logs in. Called on the GUI thread.
class LoginItemManaging {
 public:
  virtual ~LoginItemManaging() = default;

  virtual bool isEnabled() const = 0;
  // Does nothing when the login item is already as wanted; throws with the
  // desktop's error when the change cannot be made.
  virtual void setEnabled(bool enabled) = 0;
  // Shows the user where login items are managed, where the desktop has such a place.
  virtual void openSettings() = 0;
};

}  // namespace vemora
