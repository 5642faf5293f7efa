#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <concepts>

#include "Base/Async/TaskHandle.hpp"

namespace vemora {

namespace detail {
// Keeps the body (and so a lambda's captures) alive for as long as its coroutine runs.
template <class Body>
asio::awaitable<void> runTaskBody(Body body, TaskHandle handle) {
  co_await body(handle);
}
}  // namespace detail

// Starts a task on `executor`. The body receives the task's own handle, to watch
// for cancellation and to hand to sleeps and waits. An exception that escapes the
// body is reported on standard error, never dropped silently.
template <class Body>
requires std::invocable<Body&, TaskHandle> TaskHandle spawnTask(asio::any_io_executor executor, Body body) {
  TaskHandle handle;
  asio::co_spawn(std::move(executor), detail::runTaskBody(std::move(body), handle),
                 [handle](std::exception_ptr error) { detail::finishTask(handle, error); });
  return handle;
}

// The same for a coroutine that does not need to see its handle.
TaskHandle spawnTask(asio::any_io_executor executor, asio::awaitable<void> body);

}  // namespace vemora
