#pragma once

#include <asio/awaitable.hpp>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

#include "Base/Async/OneShot.hpp"
#include "MainActor/MainActorUnavailable.hpp"
#include "MainActor/MainPost.hpp"
#include "MainActor/Settled.hpp"

namespace vemora {

namespace detail {

// One call of onMain. Run by the GUI thread, it settles the caller's one-shot with
// fn's outcome; destroyed unrun (Qt dropped it), with MainActorUnavailable.
template <class Fn>
class MainCall {
 public:
  using Result = std::invoke_result_t<Fn&>;

  MainCall(Fn fn, OneShot<Settled<Result>> done) : fn_(std::move(fn)), done_(std::move(done)) {}
  MainCall(MainCall&& other) noexcept : fn_(std::move(other.fn_)), done_(std::exchange(other.done_, std::nullopt)) {}
  MainCall& operator=(MainCall&&) = delete;
  ~MainCall() {
    if (done_) done_->set(Settled<Result>::failure(std::make_exception_ptr(MainActorUnavailable())));
  }

  void operator()() { std::exchange(done_, std::nullopt)->set(settle(fn_)); }

 private:
  Fn fn_;
  std::optional<OneShot<Settled<Result>>> done_;
};

}  // namespace detail

// From a core coroutine: runs `fn` on the GUI thread, in the event loop of
// `context`'s thread (queued, never blocking either side), and resumes the caller on
// its own executor with fn's result or exception. A call Qt drops unrun (`context`
// null or deleted, the application object and its pending events gone) ends with
// MainActorUnavailable. `context` must not be deleted while this call is being made;
// it may be at any time after.
//
// Name a capturing lambda before the co_await (`auto read = [&] {...};
// co_await onMain(read);`): g++ 12 frees one built inside the awaited expression twice.
template <class Fn>
requires std::invocable<Fn&> asio::awaitable<std::invoke_result_t<Fn&>> onMain(QObject* context, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  OneShot<detail::Settled<Result>> done;
  detail::postToMain(context, detail::MainCall<Fn>(std::move(fn), done));
  detail::Settled<Result> settled = co_await done.wait();
  if constexpr (std::is_void_v<Result>) {
    settled.take();
  } else {
    co_return settled.take();
  }
}

// The same on the application object: the GUI thread's own loop.
template <class Fn>
requires std::invocable<Fn&> asio::awaitable<std::invoke_result_t<Fn&>> onMain(Fn fn) {
  return onMain(detail::mainApplication(), std::move(fn));
}

}  // namespace vemora
