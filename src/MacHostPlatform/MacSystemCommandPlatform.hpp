#pragma once

#include <asio/awaitable.hpp>

#include "MacHostPlatform/LoginwindowAppleEvent.hpp"

namespace vemora {

// The ways the system command service touches the desktop, one small interface
// each, so that its decisions can be exercised without the desktop.

class MacSystemLockScreenControlling {
 public:
  virtual ~MacSystemLockScreenControlling() = default;
  virtual asio::awaitable<void> lockScreen() = 0;
};

// Puts the machine to sleep. Its failure is passed to the phone as the system
// gave it.
class MacSystemSleepControlling {
 public:
  virtual ~MacSystemSleepControlling() = default;
  virtual asio::awaitable<void> sleepNow() = 0;
};

// Hides every window, the host's own included, so the desktop shows.
class MacSystemWorkspaceVisibility {
 public:
  virtual ~MacSystemWorkspaceVisibility() = default;
  virtual asio::awaitable<void> showDesktop() = 0;
};

// Hands a session request to the system; returns once it is handed over, without
// waiting for the user's answer to a dialog.
class LoginwindowAppleEventSending {
 public:
  virtual ~LoginwindowAppleEventSending() = default;
  virtual asio::awaitable<void> send(LoginwindowAppleEvent event) = 0;
};

}  // namespace vemora
