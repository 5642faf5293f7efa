#pragma once

#include <chrono>
#include <thread>

namespace vemora::test {

// Polls `condition` every `interval` until it holds or `timeout` passes; whether
// it holds. For what a test cannot await: another process, a server, a file, or
// a real timer of the code under test that takes no sleep function (logind's
// re-read, the adapter's grace before SIGKILL). Timers that take one are moved by
// hand instead (ManualTimeline).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace vemora::test
