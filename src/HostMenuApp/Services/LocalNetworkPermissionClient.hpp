#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vemora {

// Whether finding and being found by nearby devices works. Called on the GUI
// thread.
class LocalNetworkPermissionClient {
 public:
  using ProbeCompletion = std::function<void(bool works)>;

  virtual ~LocalNetworkPermissionClient() = default;

  // Tries local service discovery off the GUI thread, and calls `completion`
  // exactly once, from any thread, with the outcome. A client destroyed before the
  // outcome is known never calls it.
  virtual void requestProbe(ProbeCompletion completion) = 0;
  // Shows the user where discovery is allowed, where the desktop has such a place.
  virtual void openSettings() = 0;

  // Whether the permission guards service discovery alone, so that it does not
  // matter while the host's discovery is off.
  virtual bool guardsDiscoveryOnly() const = 0;
  // From now on, for as long as the client lives, `started` is called (from any
  // thread) each time the desktop's discovery service starts, after which a
  // probe may find discovery working. Called once.
  virtual void watchDiscoveryService(std::function<void()> started) = 0;
  // Where the desktop has no place for openSettings() to show: what is missing
  // after a failed probe and what fixes it, for the application to show beside
  // the permission.
  virtual std::optional<std::string> guidance() = 0;
};

}  // namespace vemora
