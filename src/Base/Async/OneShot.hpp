#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "Base/Async/Subscription.hpp"
#include "Base/Async/WakeSlot.hpp"

namespace vemora {

namespace detail {

// The value-free part of a one-shot: fired once, callbacks run once.
class OneShotCore : public std::enable_shared_from_this<OneShotCore> {
 public:
  // Only the first call runs `storeWhileLocked` (under the core's mutex, before any
  // reader can see the event) and then the callbacks, on the calling thread.
  bool fire(const std::function<void()>& storeWhileLocked);
  bool isFired() const;
  // Runs `callback` once when the event fires; at once, on this thread, when it has.
  Subscription subscribe(std::function<void()> callback);

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::uint64_t nextID_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace detail

// A result delivered once: set from any thread, awaited by any number of
// coroutines. Copies share the same result; the first `set` wins.
// OneShot<void> (the default) is a plain event.
template <class T = void>
class OneShot {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  OneShot() : state_(std::make_shared<State>()) {}

  // False when a result was set before.
  bool set(Value value) const {
    return state_->fire([&] { state_->value = std::move(value); });
  }
  bool set() const requires std::is_void_v<T> { return set(Value{}); }

  bool isSet() const { return state_->isFired(); }

  // Runs `callback` on the setting thread once the result is set (at once when it is).
  Subscription onSet(std::function<void()> callback) const { return state_->subscribe(std::move(callback)); }

  asio::awaitable<T> wait() const {
    auto state = state_;
    // A result set already is there to take, with nothing to wait on.
    if (!state->isFired()) {
      auto slot = WakeSlot::make();
      Subscription woken = state->subscribe([slot] { slot->wake(); });
      co_await slot->wait();
    }
    if constexpr (!std::is_void_v<T>) co_return *state->value;
  }

  // The result, or none when it was not set within `timeout`; for OneShot<void>,
  // whether it was set in time.
  using TimedResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  asio::awaitable<TimedResult> waitFor(std::chrono::nanoseconds timeout) const {
    auto state = state_;
    auto slot = WakeSlot::make();
    Subscription woken = state->subscribe([slot] { slot->wake(); });
    co_await slot->waitFor(timeout);
    bool inTime = state->isFired();
    if constexpr (std::is_void_v<T>) {
      co_return inTime;
    } else {
      co_return inTime ? state->value : std::nullopt;
    }
  }

 private:
  struct State : detail::OneShotCore {
    // Written once under the core's mutex before the event fires; read only after.
    std::optional<Value> value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vemora
