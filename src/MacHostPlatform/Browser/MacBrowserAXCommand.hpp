#pragma once

#include <vector>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandRoute.hpp"
#include "MacHostPlatform/Browser/MacBrowserProvider.hpp"

namespace vemora {

// What the executor is asked to run: the action, its routes in the order they are
// tried, and whether a disabled or a missing element counts as done.
struct MacBrowserAXCommand {
  HostBrowserAction action = HostBrowserAction::back;
  std::vector<MacBrowserAXCommandRoute> routes;
  bool allowsDisabledNoop = false;  // back, forward, stop, zoomReset
  bool allowsMissingNoop = false;   // stop

  MacBrowserAXCommand(HostBrowserAction action, const MacBrowserProvider& provider);

  // The route table: a pure function of the action and the provider's kind.
  static std::vector<MacBrowserAXCommandRoute> routesFor(HostBrowserAction action, const MacBrowserProvider& provider);
};

}  // namespace vemora
