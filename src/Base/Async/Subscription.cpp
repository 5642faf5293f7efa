/*
 * Moves and releases the one unsubscribe callback that a subscription owns.
 */
#include "Base/Async/Subscription.hpp"

namespace vemora {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    unsubscribe_ = std::exchange(other.unsubscribe_, {});
  }
  return *this;
}

void Subscription::reset() {
  // The callback is cleared before it is called, so it runs at most once.
  if (auto unsubscribe = std::exchange(unsubscribe_, {})) unsubscribe();
}

}  // namespace vemora
