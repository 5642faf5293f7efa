#pragma once

#include <asio/awaitable.hpp>
#include <mutex>
#include <type_traits>
#include <utility>

namespace vemora {

namespace detail {
template <class T>
inline constexpr bool isAwaitable = false;
template <class T, class Executor>
inline constexpr bool isAwaitable<asio::awaitable<T, Executor>> = true;
}  // namespace detail

// Runs `body` with `mutex` held and returns its result. The body is a plain
// function, so no lock is ever held across a suspension point.
template <class Mutex, class Body>
decltype(auto) withLock(Mutex& mutex, Body&& body) {
  static_assert(!detail::isAwaitable<std::invoke_result_t<Body&&>>, "a locked body must not suspend");
  std::lock_guard lock(mutex);
  return std::forward<Body>(body)();
}

}  // namespace vemora
