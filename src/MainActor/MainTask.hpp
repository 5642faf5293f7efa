#pragma once

#include <coroutine>

#include "MainActor/MainPost.hpp"

namespace vemora {

namespace detail {

// Resumes `coroutine` on the GUI thread. When Qt drops the resumption (the
// application object and its pending events are gone), the suspended coroutine is
// destroyed instead, so that its frame is not lost.
void resumeOnMain(std::coroutine_handle<> coroutine);

// A MainTask starts at once on the GUI thread, and is moved there from any other.
struct StartOnMain {
  bool await_ready() const noexcept { return runningOnMainThread(); }
  void await_suspend(std::coroutine_handle<> coroutine) const { resumeOnMain(coroutine); }
  void await_resume() const noexcept {}
};

}  // namespace detail

// A fire-and-forget coroutine of the GUI thread, the thread that runs the Qt event
// loop: it runs there from its first line on, and every resumption runs there too.
// It awaits onCore (core work) and sleepOnMain, never blocking the GUI thread. An
// exception that escapes it is reported as one line on standard error.
//
// Take parameters by value (references dangle after the first suspension), and
// start a MainTask from a named function or a named closure kept alive while it
// runs, never from a temporary lambda.
class MainTask {
 public:
  struct promise_type {
    MainTask get_return_object() const noexcept { return {}; }
    detail::StartOnMain initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept;
  };
};

}  // namespace vemora
