#pragma once

#include "MacHostCore/PlatformInterfaces/HostLockStateService.hpp"
#include "support/CallRecorder.hpp"
#include "support/StateFeed.hpp"

namespace vemora::test {

// A lock state the test controls through `feed`: set it, push it to every open
// update stream, finish the streams. Records "currentState()" and "stateUpdates()".
class FakeLockState : public HostLockStateService, public CallRecorder {
 public:
  explicit FakeLockState(HostLockState state = HostLockState::unlocked) : feed(state) {}

  StateFeed<HostLockState> feed;

  HostLockState currentState() override {
    record("currentState()");
    return feed.current();
  }
  AsyncStream<HostLockState> stateUpdates() override {
    record("stateUpdates()");
    return feed.open();
  }
};

}  // namespace vemora::test
