#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "support/FakeMonotonicClock.hpp"

namespace vemora::test {

// Time that passes only when the test moves it: a fake monotonic clock, and
// sleeps measured on that clock. A sleep ends when advance() reaches its
// deadline, or at once when its task is cancelled. Safe from any thread; the
// sleeps hold the timeline's state, not the timeline.
class ManualTimeline {
 public:
  ManualTimeline() : state_(std::make_shared<State>()) {}

  std::shared_ptr<FakeMonotonicClock> clock() const { return state_->clock; }

  SleepFunction sleepFunction() const {
    return [state = state_](std::chrono::nanoseconds duration, TaskHandle handle) {
      return sleep(state, duration, std::move(handle));
    };
  }

  // Moves the clock on and ends every sleep whose deadline it has reached.
  void advance(std::chrono::nanoseconds by) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
      std::lock_guard lock(state_->mutex);
      state_->clock->advance(by);
      std::uint64_t now = state_->clock->nowNanoseconds();
      auto& pending = state_->pending;
      auto firstDue = std::stable_partition(pending.begin(), pending.end(),
                                            [now](const auto& sleeper) { return sleeper->deadline > now; });
      due.assign(firstDue, pending.end());
      pending.erase(firstDue, pending.end());
      state_->changed.notify_all();
    }
    for (const auto& sleeper : due) sleeper->woken.set();
  }

  // Waits on the test's thread until exactly `count` sleeps are pending.
  bool waitForSleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->pending.size() == count; });
  }

  // Waits until `begun` sleeps have begun in all and exactly `pending` of them are
  // pending: a sleep that replaces a cancelled one may begin after the cancelled
  // one has gone, or before.
  bool waitForSleeps(std::size_t begun, std::size_t pending,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->begun == begun && state_->pending.size() == pending; });
  }

  std::size_t pendingSleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
  }

 private:
  struct Sleeper {
    std::uint64_t deadline = 0;
    OneShot<void> woken;
  };
  struct State {
    std::shared_ptr<FakeMonotonicClock> clock = std::make_shared<FakeMonotonicClock>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Sleeper>> pending;
    std::size_t begun = 0;
  };

  static asio::awaitable<bool> sleep(std::shared_ptr<State> state, std::chrono::nanoseconds duration,
                                     TaskHandle handle) {
    auto sleeper = std::make_shared<Sleeper>();
    // In place before the sleep shows as pending: a test that sees it pending and
    // cancels its task finds it gone when the cancel returns.
    Subscription endOnCancel = handle.onCancel([state, sleeper] {
      {
        std::lock_guard lock(state->mutex);
        std::erase(state->pending, sleeper);
        state->changed.notify_all();
      }
      sleeper->woken.set();
    });
    {
      std::lock_guard lock(state->mutex);
      sleeper->deadline = state->clock->nowNanoseconds() + static_cast<std::uint64_t>(duration.count());
      // Cancelled already: the hook has run, and the sleep ends at once.
      if (!handle.isCancelled()) state->pending.push_back(sleeper);
      ++state->begun;
      state->changed.notify_all();
    }
    co_await sleeper->woken.wait();
    co_return !handle.isCancelled();
  }

  std::shared_ptr<State> state_;
};

}  // namespace vemora::test
