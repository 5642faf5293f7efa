#pragma once

#include <mutex>
#include <vector>

#include "Base/Async/AsyncStream.hpp"

namespace vemora::test {

// A fake service's observed state: the current value, and the update streams it
// has handed out, which the test feeds together.
template <class T>
class StateFeed {
 public:
  explicit StateFeed(T initial = T{}) : current_(std::move(initial)) {}

  T current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    current_ = std::move(value);
  }
  // Becomes the current value and is yielded to every stream still read; streams
  // whose reader has gone are forgotten.
  void push(const T& value) {
    std::lock_guard lock(mutex_);
    current_ = value;
    std::erase_if(continuations_, [&](const auto& c) { return c.yield(value) == EnqueueResult::terminated; });
  }
  void finish() {
    std::lock_guard lock(mutex_);
    for (const auto& continuation : continuations_) continuation.finish();
    continuations_.clear();
  }
  AsyncStream<T> open() {
    auto [stream, continuation] = AsyncStream<T>::makeStream();
    std::lock_guard lock(mutex_);
    continuations_.push_back(continuation);
    return std::move(stream);
  }

 private:
  mutable std::mutex mutex_;
  T current_;
  std::vector<typename AsyncStream<T>::Continuation> continuations_;
};

}  // namespace vemora::test
