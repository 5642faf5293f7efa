#pragma once

#include <functional>
#include <utility>

namespace vemora {

// Owns one registered callback and removes it when dropped, so a loop that
// registers a hook per pass (a sleep, a wait) leaves nothing behind.
// A callback may still run once after its subscription is dropped when its event
// fires at that very moment on another thread; callbacks therefore hold what they
// touch by shared ownership.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset();

 private:
  std::function<void()> unsubscribe_;
};

}  // namespace vemora
