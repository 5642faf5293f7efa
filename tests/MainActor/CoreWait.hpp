#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <utility>

#include "Base/Async/OneShot.hpp"

namespace vemora::test {

// Counts its destruction: shows that a coroutine's frame was freed. A flag moved
// from counts nothing, so each flag made counts once wherever it was moved to.
struct DestroyedFlag {
  explicit DestroyedFlag(std::shared_ptr<std::atomic<int>> counter) : destroyed(std::move(counter)) {}
  DestroyedFlag(DestroyedFlag&&) noexcept = default;
  DestroyedFlag& operator=(DestroyedFlag&&) noexcept = default;
  ~DestroyedFlag() {
    if (destroyed) ++*destroyed;
  }

  std::shared_ptr<std::atomic<int>> destroyed;
};

// Work on the core that ends only when `release` is set.
inline asio::awaitable<void> waitOnCore(OneShot<void> release) { co_await release.wait(); }

}  // namespace vemora::test
