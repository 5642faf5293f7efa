#pragma once

#include "MacHostCore/PlatformInterfaces/HostLockStateService.hpp"
#include "support/CallRecorder.hpp"
#include "support/StreamFanOut.hpp"

namespace vemora::test {

// A lock state the test controls. Records "currentState()" and "stateUpdates()".
class FakeLockState : public HostLockStateService, public CallRecorder {
 public:
  explicit FakeLockState(HostLockState state = HostLockState::unlocked) : state_(state) {}

  void setState(HostLockState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  // Becomes the current state and is yielded to every open stream.
  void pushUpdate(HostLockState state) {
    setState(state);
    streams_.yield(state);
  }
  void finishStreams() { streams_.finish(); }

  HostLockState currentState() override {
    record("currentState()");
    std::lock_guard lock(mutex_);
    return state_;
  }
  AsyncStream<HostLockState> stateUpdates() override {
    record("stateUpdates()");
    return streams_.open();
  }

 private:
  std::mutex mutex_;
  HostLockState state_;
  StreamFanOut<HostLockState> streams_;
};

}  // namespace vemora::test
