#pragma once

#include <functional>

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
};

}  // namespace vemora
