#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vemora {

// The one-slot wake under the streams, queues and one-shots: one coroutine waits,
// any thread wakes it. A wake that finds nobody waiting is kept, so the next wait
// returns at once; waiters re-check their own condition, so an extra wake is
// harmless and a wake is never lost.
//
// The waiting coroutine is resumed by a post to its own executor, never inline on
// the waking thread, and counts as outstanding work on that executor meanwhile.
class WakeSlot : public std::enable_shared_from_this<WakeSlot> {
 public:
  static std::shared_ptr<WakeSlot> make() { return std::make_shared<WakeSlot>(); }

  void wake();
  // One waiter at a time.
  asio::awaitable<void> wait();
  // Also returns once `timeout` has passed.
  asio::awaitable<void> waitFor(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> resume_;
};

}  // namespace vemora
