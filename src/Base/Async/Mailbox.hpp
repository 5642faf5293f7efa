#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Base/Async/EnqueueResult.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Async/WakeSlot.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora::detail {

// The buffer behind AsyncStream: many producers on any thread, one consumer at
// a time. Values buffered before `finish()` are still taken; only then does the
// consumer see the end. It holds every value, or with `latestOnly` just the
// newest: a value pushed while another waits replaces it.
//
// The mailbox ends once: at `finish()` or when the consumer goes (`terminate()`),
// whichever comes first. Termination callbacks run then, outside the lock, on the
// thread that ended it.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(bool latestOnly = false) : latestOnly_(latestOnly) {}

  EnqueueResult push(T value) {
    // A replaced value is released after the lock, like the buffer at `terminate()`.
    std::optional<T> replaced;
    EnqueueResult result = withLock(mutex_, [&] {
      if (finished_) return EnqueueResult::terminated;
      if (latestOnly_ && !pending_.empty()) {
        replaced.emplace(std::exchange(pending_.front(), std::move(value)));
      } else {
        pending_.push_back(std::move(value));
      }
      return EnqueueResult::enqueued;
    });
    if (result == EnqueueResult::enqueued) wake_->wake();
    return result;
  }

  // Idempotent.
  void finish() {
    auto callbacks = withLock(mutex_, [&] {
      finished_ = true;
      return std::exchange(terminationCallbacks_, {});
    });
    wake_->wake();
    for (const auto& callback : callbacks) callback();
  }

  // The consumer has gone: nobody will take the buffered values, so they are
  // released now rather than held for a producer that keeps yielding.
  void terminate() {
    std::deque<T> released;
    auto callbacks = withLock(mutex_, [&] {
      finished_ = true;
      released.swap(pending_);
      return std::exchange(terminationCallbacks_, {});
    });
    wake_->wake();
    for (const auto& callback : callbacks) callback();
  }

  // Runs `callback` once when the mailbox ends; at once, on this thread, when it
  // has ended already.
  void onTermination(std::function<void()> callback) {
    bool ended = withLock(mutex_, [&] {
      if (!finished_) terminationCallbacks_.push_back(std::move(callback));
      return finished_;
    });
    if (ended) callback();
  }

  // The next value; none at the end, or when `handle` is cancelled while nothing is
  // buffered. A free coroutine holding the mailbox, so it cannot outlive it.
  static asio::awaitable<std::optional<T>> take(std::shared_ptr<Mailbox> self, TaskHandle handle) {
    auto wake = self->wake_;
    Subscription wakeOnCancel = handle.onCancel([wake] { wake->wake(); });
    for (;;) {
      std::optional<T> value;
      bool finished = withLock(self->mutex_, [&] {
        if (self->pending_.empty()) return self->finished_;
        value.emplace(std::move(self->pending_.front()));
        self->pending_.pop_front();
        return false;
      });
      if (value || finished || handle.isCancelled()) co_return value;
      co_await wake->wait();
    }
  }

 private:
  const bool latestOnly_;
  std::mutex mutex_;
  std::deque<T> pending_;
  bool finished_ = false;
  std::vector<std::function<void()>> terminationCallbacks_;
  const std::shared_ptr<WakeSlot> wake_ = WakeSlot::make();
};

}  // namespace vemora::detail
