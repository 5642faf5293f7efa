#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "MacHostCore/Async/EnqueueResult.hpp"
#include "MacHostCore/Async/Mailbox.hpp"
#include "MacHostCore/Async/TaskHandle.hpp"

namespace vemora {

// A first-in first-out queue of at most `capacity` pending entries between
// producers that must never wait and one consumer. An entry stops counting
// against the capacity when the consumer takes it. Entries pending at `finish()`
// are still taken, then the consumer sees the end. Copies share the same queue.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : mailbox_(std::make_shared<detail::Mailbox<T>>(capacity)) {}

  // `dropped` when `capacity` entries are pending (the new one is discarded),
  // `terminated` once the queue is finished.
  EnqueueResult enqueue(T value) const { return mailbox_->push(std::move(value)); }
  // Idempotent.
  void finish() const { mailbox_->finish(); }

  // The next entry, waiting while the queue is empty; none at the end of the
  // queue, or when `handle` (the consumer's task) is cancelled while it is empty.
  asio::awaitable<std::optional<T>> next(TaskHandle handle = {}) const {
    return detail::Mailbox<T>::take(mailbox_, std::move(handle));
  }

 private:
  std::shared_ptr<detail::Mailbox<T>> mailbox_;
};

}  // namespace vemora
