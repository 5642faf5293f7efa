#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vemora {

namespace detail {
// Keeps `fn` alive in the coroutine frame while it runs.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> invokeAsCoroutine(Fn fn) {
  co_return fn();
}
}  // namespace detail

// Runs the blocking callable `fn` on `target` (a worker pool, or the one thread
// that owns a platform library's connection) and resumes the awaiting coroutine on
// its own executor with fn's result or exception. The caller's threads never
// block. `target` must keep running until fn has run.
template <class Fn>
auto offload(asio::any_io_executor target, Fn fn) {
  return asio::co_spawn(std::move(target), detail::invokeAsCoroutine(std::move(fn)), asio::use_awaitable);
}

}  // namespace vemora
