#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vemora {

// How an awaited operation ended: with its value, or with the exception it threw.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <>
struct Outcome<void> {
  std::exception_ptr failure;
};

// Awaits `work` and returns how it ended instead of throwing. A catch handler
// cannot co_await, so code that must await something after a failure (an answer
// to the phone, a release) awaits this, acts on the failure, then rethrows it if
// it must. `work` must come from a coroutine: a plain function that throws
// before it returns an awaitable throws at the call, outside this.
template <class T>
asio::awaitable<Outcome<T>> outcomeOf(asio::awaitable<T> work) {
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
    } else {
      outcome.value.emplace(co_await std::move(work));
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace vemora
