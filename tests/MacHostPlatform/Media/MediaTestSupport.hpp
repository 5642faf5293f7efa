/*
 * Waits for a stream's next value with a deadline by racing a spawned timer task against the
 * stream's own wait.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"

namespace vemora::test {

// The next value of `stream`, or none when nothing came within `timeout`.
template <class T>
asio::awaitable<std::optional<T>> nextWithin(AsyncStream<T>* stream, std::chrono::milliseconds timeout) {
  // Handle given to the stream's wait, so the timer can cancel it from its own task.
  TaskHandle waiting;
  auto expire = [waiting, timeout](TaskHandle own) -> asio::awaitable<void> {
    bool elapsed = co_await sleepFor(timeout, own);
    // Only a sleep that ran its full time cancels the wait; a sleep cut short by the timer's own
    // cancellation leaves it alone.
    if (elapsed) waiting.cancel();
  };
  TaskHandle timer = spawnTask(co_await asio::this_coro::executor, std::move(expire));
  std::optional<T> value = co_await stream->next(waiting);
  // Once a value or the cancellation arrives, the timer is stopped so its sleep does not outlive
  // this call.
  timer.cancel();
  co_return value;
}

}  // namespace vemora::test
