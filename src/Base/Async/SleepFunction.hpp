#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "Base/Async/TaskHandle.hpp"

namespace vemora {

// How the runtime's timed loops wait, with sleepFor's contract: true when the
// whole duration passed, false as soon as `handle` is cancelled. The host passes
// sleepFor itself; tests pass a timeline they move by hand, so that ticks and
// polls happen exactly when the test says and never depend on real time.
using SleepFunction = std::function<asio::awaitable<bool>(std::chrono::nanoseconds, TaskHandle)>;

}  // namespace vemora
