#include "Base/Async/AsyncMutex.hpp"

#include "Base/Async/WithLock.hpp"

namespace vemora {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // No slot: the lock was free and is ours now.
  std::shared_ptr<WakeSlot> slot = withLock(mutex_, [&]() -> std::shared_ptr<WakeSlot> {
    if (!held_) {
      held_ = true;
      return nullptr;
    }
    auto queued = WakeSlot::make();
    waiters_.push_back(queued);
    return queued;
  });
  // unlock() has handed the lock over before it wakes us; held_ stays true.
  if (slot) co_await slot->wait();
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::shared_ptr<WakeSlot> next = withLock(mutex_, [&]() -> std::shared_ptr<WakeSlot> {
    if (waiters_.empty()) {
      held_ = false;
      return nullptr;
    }
    auto oldest = std::move(waiters_.front());
    waiters_.pop_front();
    return oldest;
  });
  if (next) next->wake();
}

}  // namespace vemora
