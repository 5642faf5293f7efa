#pragma once

#include "Base/Async/AsyncStream.hpp"
#include "MacHostCore/PlatformInterfaces/HostLockState.hpp"

namespace vemora {

// The host's lock state. Neither operation waits or throws.
class HostLockStateService {
 public:
  virtual ~HostLockStateService() = default;
  virtual HostLockState currentState() = 0;
  // A new stream on every call, yielding each lock state the service observes.
  virtual AsyncStream<HostLockState> stateUpdates() = 0;
};

}  // namespace vemora
