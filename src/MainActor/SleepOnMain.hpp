#pragma once

#include <chrono>
#include <coroutine>
#include <memory>

#include "Base/Async/TaskHandle.hpp"

namespace vemora {

namespace detail {
class MainSleep;
}

class [[nodiscard]] MainSleepAwaiter {
 public:
  MainSleepAwaiter(std::chrono::nanoseconds duration, TaskHandle handle);
  MainSleepAwaiter(MainSleepAwaiter&&) noexcept;
  MainSleepAwaiter& operator=(MainSleepAwaiter&&) = delete;
  ~MainSleepAwaiter();

  bool await_ready() const;
  void await_suspend(std::coroutine_handle<> task);
  bool await_resume() const;

 private:
  std::chrono::nanoseconds duration_;
  TaskHandle handle_;
  std::shared_ptr<detail::MainSleep> sleep_;
};

// In a MainTask: sleeps with a timer of the GUI thread's event loop, which keeps
// running meanwhile. True when the whole duration passed and the task is not
// cancelled; false as soon as `handle` is cancelled (at once when it already is).
MainSleepAwaiter sleepOnMain(std::chrono::nanoseconds duration, TaskHandle handle);

}  // namespace vemora
