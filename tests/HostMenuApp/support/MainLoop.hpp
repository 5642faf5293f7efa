#pragma once

// The test's thread as the GUI thread: it runs Qt's events while it waits for
// work of the GUI thread to end.
#include <chrono>
#include <future>
#include <memory>

#include "MainActor/GuiThread.hpp"
#include "MainActor/MainAsync.hpp"
#include "MainActor/MainTask.hpp"

namespace vemora::test {

namespace detail {
template <class T>
MainTask settleOnMain(MainAsync<T> work, std::shared_ptr<std::promise<T>> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      done->set_value();
    } else {
      T value = co_await std::move(work);
      done->set_value(std::move(value));
    }
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}
}  // namespace detail

// Starts `work` on the GUI thread; the future is ready once it has ended.
template <class T>
std::future<T> startOnMain(MainAsync<T> work) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> future = done->get_future();
  detail::settleOnMain(std::move(work), done);
  return future;
}

// Runs `work` to its end, the GUI thread's events running meanwhile.
template <class T>
T finishOnMain(MainAsync<T> work, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::future<T> future = startOnMain(std::move(work));
  return runEventsUntil(future, timeout);
}

}  // namespace vemora::test
