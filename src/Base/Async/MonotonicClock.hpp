#pragma once

#include <cstdint>

namespace vemora {

// Nanoseconds on a clock that never jumps (not the wall clock); only differences
// mean anything. Behind an interface so tests can drive time by hand.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::uint64_t nowNanoseconds() const = 0;
};

// The machine's monotonic clock.
class SystemMonotonicClock final : public MonotonicClock {
 public:
  std::uint64_t nowNanoseconds() const override;
};

}  // namespace vemora
