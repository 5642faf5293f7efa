#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "MacHostCore/Async/AsyncStream.hpp"

namespace vemora::test {

// The streams a fake service has handed out, fed together from the test.
template <class T>
class StreamFanOut {
 public:
  AsyncStream<T> open() {
    auto [stream, continuation] = AsyncStream<T>::makeStream();
    std::lock_guard lock(mutex_);
    continuations_.push_back(continuation);
    return std::move(stream);
  }
  // Yields to every stream still read; forgets the ones whose reader has gone.
  void yield(const T& value) {
    std::lock_guard lock(mutex_);
    std::erase_if(continuations_, [&](const auto& c) { return c.yield(value) == EnqueueResult::terminated; });
  }
  void finish() {
    std::lock_guard lock(mutex_);
    for (const auto& continuation : continuations_) continuation.finish();
    continuations_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<typename AsyncStream<T>::Continuation> continuations_;
};

}  // namespace vemora::test
