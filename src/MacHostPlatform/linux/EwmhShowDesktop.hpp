#pragma once

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/MacSystemCommandPlatform.hpp"

namespace vemora {

// Shows the desktop the way the window manager itself does (its "show desktop"
// key): a _NET_SHOWING_DESKTOP request to the root window, which hides every
// window, the host's own included. A window manager that does not offer it is
// reported, rather than the request vanishing silently.
class EwmhShowDesktop final : public MacSystemWorkspaceVisibility {
 public:
  EwmhShowDesktop();
  asio::awaitable<void> showDesktop() override;

 private:
  PlatformThread thread_;
};

}  // namespace vemora
