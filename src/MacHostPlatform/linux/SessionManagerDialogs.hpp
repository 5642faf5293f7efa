#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "MacHostPlatform/LoginwindowAppleEvent.hpp"

namespace vemora {

class DbusClient;

// The desktop's own shut-down, restart and log-out dialogs, asked for over the
// session bus from the first session manager that answers there:
// org.gnome.SessionManager (GNOME, and the desktops that share its interface:
// Cinnamon, MATE, Budgie), org.kde.LogoutPrompt (Plasma), org.xfce.SessionManager
// (Xfce, whose one dialog offers all three). The user decides in the dialog; with
// no session manager the request fails, and nothing is powered off unasked.
class SessionManagerDialogs {
 public:
  SessionManagerDialogs();
  ~SessionManagerDialogs();

  // `event` is logout, showRestartDialog or showShutdownDialog; throws DbusError.
  asio::awaitable<void> show(LoginwindowAppleEvent event);

 private:
  std::unique_ptr<DbusClient> sessionBus_;
};

}  // namespace vemora
