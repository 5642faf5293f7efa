#pragma once

#include <asio/awaitable.hpp>
#include <vector>

#include "MacHostPlatform/Apps/DockAppCandidate.hpp"

namespace vemora {

// The applications the user keeps at hand, in the user's own order; read afresh at
// every catalog rebuild. Never fails: anything unreadable yields fewer candidates.
class DockAppSource {
 public:
  virtual ~DockAppSource() = default;
  virtual asio::awaitable<std::vector<DockAppCandidate>> dockApps() = 0;
};

}  // namespace vemora
