#pragma once

#include <atomic>
#include <chrono>

#include "Base/Async/MonotonicClock.hpp"

namespace vemora::test {

// A monotonic clock that moves only when the test moves it.
class FakeMonotonicClock : public MonotonicClock {
 public:
  explicit FakeMonotonicClock(std::uint64_t startNanoseconds = 1'000'000'000) : now_(startNanoseconds) {}
  std::uint64_t nowNanoseconds() const override { return now_.load(); }
  void advance(std::chrono::nanoseconds by) { now_ += static_cast<std::uint64_t>(by.count()); }
  void set(std::uint64_t nanoseconds) { now_ = nanoseconds; }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace vemora::test
