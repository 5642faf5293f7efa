#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

#include "MainActor/MainTask.hpp"
#include "MainActor/Settled.hpp"

namespace vemora {

// Core work that a MainTask awaited was destroyed unrun: its executor was stopped
// and destroyed first.
class CoreWorkDropped : public std::runtime_error {
 public:
  CoreWorkDropped() : std::runtime_error("The core work did not run: its executor stopped first.") {}
};

namespace detail {

template <class T>
asio::awaitable<void> settleInto(asio::awaitable<T> work, std::shared_ptr<Settled<T>> settled) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      settled->value = std::make_shared<std::monostate>();
    } else {
      T value = co_await std::move(work);
      settled->value = std::make_shared<T>(std::move(value));
    }
  } catch (...) {
    settled->error = std::current_exception();
  }
}

// The completion of core work: hands the waiting MainTask back to the GUI thread,
// also when the work is destroyed unrun.
template <class T>
class CoreDone {
 public:
  CoreDone(std::shared_ptr<Settled<T>> settled, std::coroutine_handle<> task)
      : settled_(std::move(settled)), task_(task) {}
  CoreDone(CoreDone&& other) noexcept
      : settled_(std::move(other.settled_)), task_(std::exchange(other.task_, nullptr)) {}
  CoreDone& operator=(CoreDone&&) = delete;
  ~CoreDone() {
    if (!task_) return;
    settled_->error = std::make_exception_ptr(CoreWorkDropped());
    resumeOnMain(task_);
  }

  // settleInto keeps every exception, so none arrives here.
  void operator()(std::exception_ptr) { resumeOnMain(std::exchange(task_, nullptr)); }

 private:
  std::shared_ptr<Settled<T>> settled_;
  std::coroutine_handle<> task_;
};

template <class T>
class [[nodiscard]] OnCoreAwaiter {
 public:
  OnCoreAwaiter(asio::any_io_executor executor, asio::awaitable<T> work)
      : executor_(std::move(executor)), work_(std::move(work)), settled_(std::make_shared<Settled<T>>()) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> task) {
    asio::co_spawn(executor_, settleInto(std::move(work_), settled_), CoreDone<T>(settled_, task));
  }
  // Written by the core before the resumption was posted; read here on the GUI thread.
  T await_resume() const { return settled_->take(); }

 private:
  asio::any_io_executor executor_;
  asio::awaitable<T> work_;
  std::shared_ptr<Settled<T>> settled_;
};

}  // namespace detail

// In a MainTask: runs `work` on `coreExecutor` and resumes the task on the GUI
// thread with its result or exception; CoreWorkDropped when the executor is
// destroyed before the work has run.
template <class T>
detail::OnCoreAwaiter<T> onCore(asio::any_io_executor coreExecutor, asio::awaitable<T> work) {
  return detail::OnCoreAwaiter<T>(std::move(coreExecutor), std::move(work));
}

}  // namespace vemora
