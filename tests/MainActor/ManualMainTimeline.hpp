#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <utility>

#include "MainActor/MainAsync.hpp"
#include "MainActor/OnCore.hpp"
#include "MainActor/SleepOnMain.hpp"
#include "support/ManualTimeline.hpp"

namespace vemora::test {

namespace detail {
inline MainAsync<bool> sleepOnTimeline(SleepFunction sleep, asio::any_io_executor executor,
                                       std::chrono::nanoseconds duration, TaskHandle handle) {
  co_return co_await onCore(std::move(executor), sleep(duration, std::move(handle)));
}
}  // namespace detail

// Sleeps of the GUI thread measured on `timeline`: each waits as core work on
// `executor`, and its coroutine resumes on the GUI thread, when its events run,
// once the test has moved the timeline to the sleep's end or the sleep was
// cancelled.
inline MainSleepFunction mainSleepFunction(const ManualTimeline& timeline, asio::any_io_executor executor) {
  return [sleep = timeline.sleepFunction(), executor](std::chrono::nanoseconds duration, TaskHandle handle) {
    return detail::sleepOnTimeline(sleep, executor, duration, std::move(handle));
  };
}

}  // namespace vemora::test
