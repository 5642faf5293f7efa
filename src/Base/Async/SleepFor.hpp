#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "Base/Async/TaskHandle.hpp"

namespace vemora {

// Sleeps on the calling coroutine's executor. True when the whole duration passed
// and the task is not cancelled; false as soon as `handle` is cancelled (at once
// when it already is).
asio::awaitable<bool> sleepFor(std::chrono::nanoseconds duration, TaskHandle handle);

}  // namespace vemora
