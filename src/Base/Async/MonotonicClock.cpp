/*
 * Reads the steady clock as nanoseconds since its epoch, cast to unsigned for the clock interface.
 */
#include "Base/Async/MonotonicClock.hpp"

#include <chrono>

namespace vemora {

std::uint64_t SystemMonotonicClock::nowNanoseconds() const {
  auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart).count());
}

}  // namespace vemora
