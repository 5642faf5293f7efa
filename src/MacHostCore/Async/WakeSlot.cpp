#include "MacHostCore/Async/WakeSlot.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "MacHostCore/Async/WithLock.hpp"

namespace vemora {
namespace {

// Suspends the calling coroutine and hands `park` the function that resumes it.
// `park` runs on the calling thread right after the suspension; the resume function
// must be called exactly once, from any thread.
asio::awaitable<void> suspendUntilResumed(std::function<void(std::function<void()>)> park) {
  auto initiation = [&park](auto handler) {
    using Handler = decltype(handler);
    struct Parked {
      Handler handler;
      // Keeps the executor's run loop alive while the coroutine waits, as a pending
      // asynchronous operation would.
      decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                            asio::execution::outstanding_work.tracked)) work;
    };
    auto executor = asio::get_associated_executor(handler);
    auto parked = std::make_shared<Parked>(
        Parked{std::move(handler), asio::prefer(executor, asio::execution::outstanding_work.tracked)});
    park([parked] { asio::post(std::move(parked->handler)); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
}

}  // namespace

void WakeSlot::wake() {
  std::function<void()> resume = withLock(mutex_, [&] {
    if (!resume_) pending_ = true;
    return std::exchange(resume_, {});
  });
  if (resume) resume();
}

asio::awaitable<void> WakeSlot::wait() {
  bool alreadyWoken = withLock(mutex_, [&] { return std::exchange(pending_, false); });
  if (alreadyWoken) co_return;
  auto park = [this](std::function<void()> resume) {
    bool wokenMeanwhile = withLock(mutex_, [&] {
      if (std::exchange(pending_, false)) return true;
      resume_ = resume;
      return false;
    });
    if (wokenMeanwhile) resume();
  };
  co_await suspendUntilResumed(park);
}

asio::awaitable<void> WakeSlot::waitFor(std::chrono::nanoseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The timer is touched only by this coroutine; its handler touches only the slot.
  timer.async_wait([self = shared_from_this()](const asio::error_code&) { self->wake(); });
  co_await wait();
}

}  // namespace vemora
