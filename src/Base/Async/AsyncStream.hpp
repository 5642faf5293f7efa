#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Base/Async/EnqueueResult.hpp"
#include "Base/Async/Mailbox.hpp"
#include "Base/Async/TaskHandle.hpp"

namespace vemora {

// How many values a stream holds for its consumer.
enum class AsyncStreamBuffering {
  // Every value, in order.
  unbounded,
  // Only the newest: a value yielded while another waits replaces it. For a
  // stream of whole states, where a consumer slower than its producer wants the
  // current one, never a backlog.
  latestOnly,
};

// A stream of values. The producer side (Continuation) may be copied and
// used from any thread; the consumer side (the stream) is one move-only object
// whose `next` is awaited by one coroutine at a time. Values yielded before
// `finish()` are delivered before the end. When the stream object is dropped, its
// buffer is released and every later yield reports `terminated`, so a producer can
// forget a consumer that has gone. A producer that polls, watches or runs
// something only for this stream learns of its end through `onTermination`.
template <class T>
class AsyncStream {
 public:
  class Continuation {
   public:
    EnqueueResult yield(T value) const { return mailbox_->push(std::move(value)); }
    void finish() const { mailbox_->finish(); }
    // Runs `callback` exactly once, when the consumer drops the stream or the
    // stream is finished, whichever comes first; at once when that has happened.
    // It runs on the thread that ended the stream (inside `finish()` when the
    // producer finished), so it must not take a lock held around that call.
    void onTermination(std::function<void()> callback) const { mailbox_->onTermination(std::move(callback)); }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<detail::Mailbox<T>> mailbox) : mailbox_(std::move(mailbox)) {}
    std::shared_ptr<detail::Mailbox<T>> mailbox_;
  };

  static std::pair<AsyncStream, Continuation> makeStream(
      AsyncStreamBuffering buffering = AsyncStreamBuffering::unbounded) {
    auto mailbox = std::make_shared<detail::Mailbox<T>>(buffering == AsyncStreamBuffering::latestOnly);
    return {AsyncStream(mailbox), Continuation(mailbox)};
  }

  AsyncStream(AsyncStream&& other) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      release();
      mailbox_ = std::move(other.mailbox_);
    }
    return *this;
  }
  ~AsyncStream() { release(); }

  // The next value, or none at the end of the stream, or when `handle` (the
  // consumer's task) is cancelled while nothing is buffered.
  asio::awaitable<std::optional<T>> next(TaskHandle handle = {}) {
    return detail::Mailbox<T>::take(mailbox_, std::move(handle));
  }

 private:
  explicit AsyncStream(std::shared_ptr<detail::Mailbox<T>> mailbox) : mailbox_(std::move(mailbox)) {}
  void release() {
    if (mailbox_) mailbox_->terminate();
  }
  std::shared_ptr<detail::Mailbox<T>> mailbox_;
};

}  // namespace vemora
