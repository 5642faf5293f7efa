/*
 * Fires an event once, storing its value and taking the callbacks under one lock; subscriptions
 * hold ID-keyed callbacks that cancelling erases.
 */
#include "Base/Async/OneShot.hpp"

#include <vector>

#include "Base/Async/WithLock.hpp"

namespace vemora::detail {

bool OneShotCore::fire(const std::function<void()>& storeWhileLocked) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  bool first = withLock(mutex_, [&] {
    if (fired_) return false;
    storeWhileLocked();
    fired_ = true;
    callbacks.swap(callbacks_);
    return true;
  });
  // Callbacks run after the lock is released, so one may subscribe or cancel without deadlock.
  for (auto& [id, callback] : callbacks) callback();
  return first;
}

bool OneShotCore::isFired() const {
  return withLock(mutex_, [&] { return fired_; });
}

Subscription OneShotCore::subscribe(std::function<void()> callback) {
  std::optional<std::uint64_t> id = withLock(mutex_, [&]() -> std::optional<std::uint64_t> {
    if (fired_) return std::nullopt;
    callbacks_.emplace(nextID_, std::move(callback));
    return nextID_++;
  });
  if (!id) {
    callback();
    return {};
  }
  // Cancelling through a weak pointer does nothing once the core is gone.
  std::weak_ptr<OneShotCore> weak = weak_from_this();
  return Subscription([weak, id = *id] {
    if (auto self = weak.lock()) withLock(self->mutex_, [&] { self->callbacks_.erase(id); });
  });
}

}  // namespace vemora::detail
