#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "Base/Async/Outcome.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/Support/FileDescriptor.hpp"

namespace vemora {

namespace detail {
// Keeps `fn` alive in the coroutine frame while it runs.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> invokeAsCoroutine(Fn fn) {
  co_return fn();
}

// The eventfd by which one offloaded call says it is done.
class OffloadBell {
 public:
  // Nothing when the process has no descriptor to spare.
  static std::optional<OffloadBell> make();
  int fd() const { return fd_.get(); }
  void ring() const;

 private:
  explicit OffloadBell(int fd) : fd_(fd) {}
  FileDescriptor fd_;
};

// The error of a call dropped unrun.
std::exception_ptr offloadDroppedUnrun();

// What the target thread hands back: set once, then the bell rings.
template <class T>
struct OffloadCall {
  explicit OffloadCall(OffloadBell bell) : bell(std::move(bell)) {}
  void finish(Outcome<T> ending) {
    withLock(mutex, [&] { outcome = std::move(ending); });
    bell.ring();
  }
  Outcome<T> take() {
    return withLock(mutex, [&] { return std::move(*outcome); });
  }

  OffloadBell bell;
  std::mutex mutex;
  std::optional<Outcome<T>> outcome;
};

// The call as it travels to the target: it runs `fn` there, and when it is
// dropped unrun (its context gone) it still rings, with an error, so that the
// caller never waits for ever.
template <class Fn>
class OffloadErrand {
 public:
  using Result = std::invoke_result_t<Fn&>;

  OffloadErrand(std::shared_ptr<OffloadCall<Result>> call, Fn fn) : call_(std::move(call)), fn_(std::move(fn)) {}
  OffloadErrand(OffloadErrand&&) noexcept = default;
  OffloadErrand& operator=(OffloadErrand&&) = delete;
  ~OffloadErrand() {
    if (!call_) return;
    Outcome<Result> dropped;
    dropped.failure = offloadDroppedUnrun();
    call_->finish(std::move(dropped));
  }

  void operator()() {
    Outcome<Result> ending;
    try {
      if constexpr (std::is_void_v<Result>) {
        fn_();
      } else {
        ending.value.emplace(fn_());
      }
    } catch (...) {
      ending.failure = std::current_exception();
    }
    std::exchange(call_, nullptr)->finish(std::move(ending));
  }

 private:
  std::shared_ptr<OffloadCall<Result>> call_;
  Fn fn_;
};

// Watches the bell from the caller's reactor; the bell keeps its descriptor.
class BellWatch {
 public:
  BellWatch(const asio::any_io_executor& executor, const OffloadBell& bell) : descriptor_(executor, bell.fd()) {}
  ~BellWatch() { descriptor_.release(); }
  BellWatch(const BellWatch&) = delete;
  BellWatch& operator=(const BellWatch&) = delete;

  asio::posix::stream_descriptor& descriptor() { return descriptor_; }

 private:
  asio::posix::stream_descriptor descriptor_;
};

template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> offloadWithBell(asio::any_io_executor target, Fn fn, OffloadBell bell) {
  using Result = std::invoke_result_t<Fn&>;
  auto call = std::make_shared<OffloadCall<Result>>(std::move(bell));
  BellWatch watch(co_await asio::this_coro::executor, call->bell);
  OffloadErrand<Fn> errand(call, std::move(fn));
  // The bell is watched edge-triggered, so the read begins before the call can ring.
  // Once it has begun, the call can end and resume this coroutine on another
  // thread of the caller's executor, which frees this lambda: what it holds is
  // read before. The ring is read, not only waited for: a readiness the reactor
  // reports for a bell that has not rung (one it kept for an earlier descriptor
  // in the same place) finds nothing to read, and the read goes on waiting,
  // where a wait would resume this coroutine before the call had ended.
  std::uint64_t rung = 0;
  auto start = [&watch, &target, &errand, &rung](auto handler) mutable {
    asio::posix::stream_descriptor& descriptor = watch.descriptor();
    asio::any_io_executor& destination = target;
    OffloadErrand<Fn>& travelling = errand;
    descriptor.async_read_some(asio::buffer(&rung, sizeof rung), std::move(handler));
    asio::post(destination, std::move(travelling));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, std::size_t)>(
      start, asio::use_awaitable);
  Outcome<Result> ending = call->take();
  if (ending.failure) std::rethrow_exception(ending.failure);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*ending.value);
}
}  // namespace detail

// Runs the blocking callable `fn` on `target` (a worker pool, or the one thread
// that owns a platform library's connection) and resumes the awaiting coroutine on
// its own executor with fn's result or exception. The caller's threads never
// block. `target` must keep running until fn has run.
//
// The way there and the way back each wake their thread once. The way back is not
// a post to the caller's io_context: a post to a thread asleep in its reactor
// interrupts the reactor while holding the io_context's lock, and the woken
// thread, often run at once on the poster's processor, then sleeps a second time,
// on that lock. The target rings an eventfd that the caller's reactor watches
// instead; without a descriptor to spare, the way back is a post.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> offload(asio::any_io_executor target, Fn fn) {
  std::optional<detail::OffloadBell> bell = detail::OffloadBell::make();
  if (!bell) {
    co_return co_await asio::co_spawn(std::move(target), detail::invokeAsCoroutine(std::move(fn)), asio::use_awaitable);
  }
  co_return co_await detail::offloadWithBell(std::move(target), std::move(fn), std::move(*bell));
}

}  // namespace vemora
