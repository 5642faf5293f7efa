#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "Base/Async/WakeSlot.hpp"

namespace vemora {

// Mutual exclusion for coroutines: a holder may suspend while it holds the lock,
// and waiters queue in arrival order without blocking a thread. Used where whole
// asynchronous operations must not overlap: a runtime's start, pairing-code
// renewal and graceful stop, and a state topic's pushes (held across each send).
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  // The mutex must outlive every guard and every waiter.
  asio::awaitable<Guard> lock();

 private:
  // Hands the lock straight to the oldest waiter, or frees it.
  void unlock();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<WakeSlot>> waiters_;
};

}  // namespace vemora
