#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace vemora {

namespace detail {
class WakeChannel;
}

// The one-slot wake under the streams, queues and one-shots: one coroutine waits,
// any thread wakes it. A wake that finds nobody waiting is kept, so the next wait
// returns at once; waiters re-check their own condition, so an extra wake is
// harmless and a wake is never lost.
//
// A wait is an ordinary pending operation of the waiter's io_context (a receive on
// a one-value channel made on the waiter's executor): it keeps that context's run
// loop alive, it is resumed by a post to the waiter's executor, never inline on
// the waking thread, and a context stopped and destroyed while it waits destroys
// the waiting coroutine with it.
class WakeSlot {
 public:
  static std::shared_ptr<WakeSlot> make() { return std::make_shared<WakeSlot>(); }

  void wake();
  // One waiter at a time.
  asio::awaitable<void> wait();
  // Also returns once `timeout` has passed.
  asio::awaitable<void> waitFor(std::chrono::nanoseconds timeout);

 private:
  asio::awaitable<void> park(std::optional<std::chrono::nanoseconds> timeout);

  std::mutex mutex_;
  bool pending_ = false;
  // The waiting coroutine's channel, which that coroutine owns: the slot may
  // outlive the io_context the channel belongs to.
  std::weak_ptr<detail::WakeChannel> waiter_;
};

}  // namespace vemora
