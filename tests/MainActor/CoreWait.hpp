#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>

#include "MacHostCore/Async/OneShot.hpp"

namespace vemora::test {

// Counts its destruction: shows that a coroutine's frame was freed.
struct DestroyedFlag {
  std::shared_ptr<std::atomic<int>> destroyed;
  ~DestroyedFlag() {
    if (destroyed) ++*destroyed;
  }
};

// Work on the core that ends only when `release` is set.
inline asio::awaitable<void> waitOnCore(OneShot<void> release) { co_await release.wait(); }

}  // namespace vemora::test
