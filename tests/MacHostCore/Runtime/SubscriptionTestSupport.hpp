/*
 * Helpers for subscription tests: a switch that a test flips between two fake channels, handing
 * out a function that reads whichever channel is current at each call, and a builder that turns
 * three topic lists into one subscription request.
 */
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>

#include "MacHostCore/Protocol/VemoraV1.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "support/FakeChannel.hpp"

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
    // The function captures this, so the switch must outlive every copy of it.
    return [this] { return current(); };
  }

 private:
  mutable std::mutex mutex_;
  // This copies first, which is declared above it and so already built; both reads and writes of
  // current_ go through mutex_.
  std::shared_ptr<HostRuntimeChannel> current_ = first;
};

using Topics = std::initializer_list<Vemora_V1_StateTopic>;

// Each list is added in the order given; with only one list given, the request just subscribes.
inline Vemora_V1_StateSubscriptionRequest subscriptionRequest(Topics subscribe, Topics unsubscribe = {},
                                                              Topics refresh = {}) {
  Vemora_V1_StateSubscriptionRequest request;
  for (auto topic : subscribe) request.add_subscribe_topics(topic);
  for (auto topic : unsubscribe) request.add_unsubscribe_topics(topic);
  for (auto topic : refresh) request.add_refresh_topics(topic);
  return request;
}

}  // namespace vemora::test
