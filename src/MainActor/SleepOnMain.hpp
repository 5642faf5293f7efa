#pragma once

#include <chrono>
#include <functional>

#include "Base/Async/TaskHandle.hpp"
#include "MainActor/MainAsync.hpp"

namespace vemora {

// In a coroutine of the GUI thread: sleeps with a timer of the GUI thread's event
// loop, which keeps running meanwhile. True when the whole duration passed and the
// task is not cancelled; false as soon as `handle` is cancelled (at once when it
// already is). When the application object goes first, the sleeping coroutine is
// destroyed, with the coroutines awaiting it, as a dropped resumption is.
MainAsync<bool> sleepOnMain(std::chrono::nanoseconds duration, TaskHandle handle);

// How the GUI thread's timed waits sleep, with sleepOnMain's contract. The
// application passes sleepOnMain itself; tests pass a timeline they move by hand,
// so that debounces and refreshes happen exactly when the test says.
using MainSleepFunction = std::function<MainAsync<bool>(std::chrono::nanoseconds, TaskHandle)>;

}  // namespace vemora
