#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vemora {

template <class T = void>
class MainAsync;

namespace detail {

// What the promises of every MainAsync share: the coroutine that awaits it, the
// owner that will destroy the frame, and the escaped exception.
template <class T>
class MainAsyncPromiseBase {
 public:
  std::suspend_always initial_suspend() const noexcept { return {}; }

  // Hands the GUI thread straight back to the awaiting coroutine.
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) const noexcept {
      Promise& promise = self.promise();
      promise.finished_ = true;
      return promise.continuation_ ? promise.continuation_ : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  // Destroyed before it finished while a coroutine awaited it: Qt dropped one of
  // its resumptions (the application object is gone). The awaiting coroutine would
  // wait forever, so it goes too, as a MainTask whose resumption is dropped does.
  ~MainAsyncPromiseBase() {
    if (finished_ || !continuation_) return;
    *owner_ = nullptr;
    continuation_.destroy();
  }

 protected:
  template <class>
  friend class vemora::MainAsync;

  std::coroutine_handle<> continuation_;
  // The handle held by the MainAsync being awaited.
  std::coroutine_handle<>* owner_ = nullptr;
  bool finished_ = false;
  std::exception_ptr error_;
};

template <class T>
class MainAsyncPromise : public MainAsyncPromiseBase<T> {
 public:
  MainAsync<T> get_return_object();
  template <class U>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }
  T take() {
    if (this->error_) std::rethrow_exception(this->error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class MainAsyncPromise<void> : public MainAsyncPromiseBase<void> {
 public:
  MainAsync<void> get_return_object();
  void return_void() const noexcept {}
  void take() const {
    if (error_) std::rethrow_exception(error_);
  }
};

}  // namespace detail

// An asynchronous function of the GUI thread: a coroutine that starts when a
// coroutine of the GUI thread (a MainTask or another MainAsync) awaits it, runs
// on that thread, and resumes its awaiter there with its result or exception. It
// awaits onCore, sleepOnMain and other MainAsyncs, so the GUI thread never blocks.
//
// Await each one once, from the GUI thread, directly from the call that made it
// (`co_await controller->start(settings);`). Take parameters by value, and keep
// what a member coroutine's `this` refers to alive in one of them.
template <class T>
class [[nodiscard]] MainAsync {
 public:
  using promise_type = detail::MainAsyncPromise<T>;

  MainAsync(MainAsync&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  MainAsync& operator=(MainAsync&&) = delete;
  ~MainAsync() {
    if (!handle_) return;
    promise().continuation_ = nullptr;
    handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    promise().continuation_ = awaiting;
    promise().owner_ = &handle_;
    return handle_;
  }
  T await_resume() { return promise().take(); }

 private:
  friend class detail::MainAsyncPromise<T>;
  explicit MainAsync(std::coroutine_handle<> handle) : handle_(handle) {}

  promise_type& promise() const {
    return std::coroutine_handle<promise_type>::from_address(handle_.address()).promise();
  }

  std::coroutine_handle<> handle_;
};

namespace detail {

template <class T>
MainAsync<T> MainAsyncPromise<T>::get_return_object() {
  return MainAsync<T>(std::coroutine_handle<MainAsyncPromise>::from_promise(*this));
}

inline MainAsync<void> MainAsyncPromise<void>::get_return_object() {
  return MainAsync<void>(std::coroutine_handle<MainAsyncPromise>::from_promise(*this));
}

}  // namespace detail

}  // namespace vemora
