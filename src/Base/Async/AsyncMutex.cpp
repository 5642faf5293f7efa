#include "Base/Async/AsyncMutex.hpp"

namespace vemora {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<WakeSlot> slot;
  {
    std::lock_guard guard(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(this);
    }
    slot = WakeSlot::make();
    waiters_.push_back(slot);
  }
  // unlock() has handed the lock over before it wakes us; held_ stays true.
  co_await slot->wait();
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::shared_ptr<WakeSlot> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->wake();
}

}  // namespace vemora
