#pragma once

#include "MacHostCore/PlatformInterfaces/HostLockStateService.hpp"

namespace vemora {

// A lock state that never changes, where the platform's own service is not wanted.
class StaticHostLockStateService final : public HostLockStateService {
 public:
  explicit StaticHostLockStateService(HostLockState state) : state(state) {}

  HostLockState currentState() override { return state; }
  // Delivers `state` once, then ends.
  AsyncStream<HostLockState> stateUpdates() override;

  const HostLockState state;
};

}  // namespace vemora
