#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "Base/Async/TaskHandle.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

// The record of one state-push topic: whether the phone subscribed, the task
// that serves the subscription, the versions given to the states observed, and
// the state the phone was last sent. `Equal` decides when two states are the
// same, both for versions and for suppressing repeats. Every operation takes the
// lock for a few field reads and writes only.
template <class State, class Equal = std::equal_to<State>>
class StateSubscriptionCoordinator {
 public:
  explicit StateSubscriptionCoordinator(Equal equal = Equal()) : equal_(std::move(equal)) {}

  // Marks the topic subscribed and keeps `task` as the one serving it, unless
  // it is subscribed with a task already; true when `task` was kept.
  bool begin(TaskHandle task) {
    return withLock(mutex_, [&] {
      if (isSubscribedValue_ && task_) return false;
      isSubscribedValue_ = true;
      task_ = std::move(task);
      return true;
    });
  }

  // Forgets everything, so that a later subscription's versions start again at
  // 1, and hands out the task for the caller to cancel.
  std::optional<TaskHandle> stop() {
    return withLock(mutex_, [&] {
      isSubscribedValue_ = false;
      lastObservedState_.reset();
      lastObservedStateVersion_ = 0;
      nextStateVersion_ = 1;
      lastSentState_.reset();
      return std::exchange(task_, std::nullopt);
    });
  }

  bool isSubscribed() const {
    return withLock(mutex_, [&] { return isSubscribedValue_; });
  }

  // The version of `state`: the last one given when it equals the last state
  // observed, otherwise the next one.
  std::uint64_t stampObserved(const State& state) {
    return withLock(mutex_, [&] {
      if (lastObservedState_ && equal_(*lastObservedState_, state)) return lastObservedStateVersion_;
      std::uint64_t version = nextStateVersion_++;
      lastObservedState_ = state;
      lastObservedStateVersion_ = version;
      return version;
    });
  }

  bool wasLastSent(const State& state) const {
    return withLock(mutex_, [&] { return lastSentState_ && equal_(*lastSentState_, state); });
  }

  void recordSent(State state) {
    withLock(mutex_, [&] { lastSentState_ = std::move(state); });
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TaskHandle> task_;
  bool isSubscribedValue_ = false;
  std::optional<State> lastObservedState_;
  std::uint64_t lastObservedStateVersion_ = 0;
  std::uint64_t nextStateVersion_ = 1;
  std::optional<State> lastSentState_;
  const Equal equal_;
};

}  // namespace vemora
