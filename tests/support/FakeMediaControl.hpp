#pragma once

#include "MacHostCore/Async/WithLock.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "support/CallRecorder.hpp"
#include "support/StreamFanOut.hpp"

namespace vemora::test {

// Media control with a state the test sets or pushes to every open update stream.
// Records "perform(setVolume(40))", "state()" and "stateUpdates()".
class FakeMediaControl : public MediaControlService, public CallRecorder {
 public:
  void setState(HostMediaState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // Becomes the current state and is yielded to every open stream.
  void pushState(const HostMediaState& state) {
    setState(state);
    streams_.yield(state);
  }
  void finishStreams() { streams_.finish(); }

  asio::awaitable<void> perform(HostMediaAction action) override {
    return enter("perform(" + description(action) + ")");
  }
  asio::awaitable<HostMediaState> state() override {
    co_await enter("state()");
    co_return withLock(mutex_, [&] { return state_; });
  }
  AsyncStream<HostMediaState> stateUpdates() override {
    record("stateUpdates()");
    return streams_.open();
  }

 private:
  std::mutex mutex_;
  HostMediaState state_;
  StreamFanOut<HostMediaState> streams_;
};

}  // namespace vemora::test
