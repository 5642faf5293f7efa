#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/HostError.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "support/FakeChannel.hpp"
#include "support/FakePlatform.hpp"
#include "support/IoThreadPool.hpp"
#include "support/ManualTimeline.hpp"

namespace vemora::test {

// The active client's channel as the runtime would answer it, switched by the
// test: the first phone's channel at first.
class ActiveChannelSwitch {
 public:
  std::shared_ptr<FakeChannel> first = std::make_shared<FakeChannel>();
  std::shared_ptr<FakeChannel> second = std::make_shared<FakeChannel>();

  std::shared_ptr<HostRuntimeChannel> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void set(std::shared_ptr<HostRuntimeChannel> channel) {
    std::lock_guard lock(mutex_);
    current_ = std::move(channel);
  }
  std::function<std::shared_ptr<HostRuntimeChannel>()> function() const {
    return [this] { return current(); };
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<HostRuntimeChannel> current_ = first;
};

using Topics = std::initializer_list<Vemora_V1_StateTopic>;

inline Vemora_V1_StateSubscriptionRequest subscriptionRequest(Topics subscribe, Topics unsubscribe = {},
                                                              Topics refresh = {}) {
  Vemora_V1_StateSubscriptionRequest request;
  for (auto topic : subscribe) request.add_subscribe_topics(topic);
  for (auto topic : unsubscribe) request.add_unsubscribe_topics(topic);
  for (auto topic : refresh) request.add_refresh_topics(topic);
  return request;
}

// What the subscription tests share: the fakes, a timeline for the timed
// pushes, two phones' channels and a four-thread pool, declared so that the pool
// stops before the fakes go.
using Lines = std::vector<std::string>;

class SubscriptionFixture : public ::testing::Test {
 protected:
  Lines lines() const { return platform.diagnostics->calls(); }
  Lines linesFrom(std::size_t first) const {
    Lines all = lines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
  }
  void waitForLines(std::size_t count) const { ASSERT_TRUE(platform.diagnostics->waitForCalls(count)); }

  // Runs `operation` (returning asio::awaitable<void>) on the pool: the message
  // of the HostError it fails with, or empty when it succeeds.
  template <class Operation>
  std::string failureOf(Operation operation) {
    return pool.run([&]() -> asio::awaitable<std::string> {
      try {
        co_await operation();
      } catch (const HostError& failure) {
        co_return failure.message();
      }
      co_return std::string();
    });
  }

  FakePlatform platform;
  ManualTimeline timeline;
  ActiveChannelSwitch channels;
  IoThreadPool pool{4};
};

}  // namespace vemora::test
