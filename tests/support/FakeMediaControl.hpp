#pragma once

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "support/CallRecorder.hpp"
#include "support/StateFeed.hpp"

namespace vemora::test {

// Media control whose state the test sets, or pushes to every open update stream
// (`state.push(...)`, `state.finish()`). Records "perform(setVolume(40))",
// "state()" and "stateUpdates()".
class FakeMediaControl : public MediaControlService, public CallRecorder {
 public:
  StateFeed<HostMediaState> feed;

  asio::awaitable<void> perform(HostMediaAction action) override {
    return enter("perform(" + description(action) + ")");
  }
  asio::awaitable<HostMediaState> state() override {
    co_await enter("state()");
    co_return feed.current();
  }
  AsyncStream<HostMediaState> stateUpdates() override {
    record("stateUpdates()");
    return feed.open();
  }
};

}  // namespace vemora::test
