#pragma once

#include <chrono>
#include <cstdint>

#include "Base/Async/MonotonicClock.hpp"

namespace vemora {

// What the catalog measures with: wall-clock time for cache expiry and icon retry
// times, a monotonic count of nanoseconds for how long a rebuild or a rendering
// took.
class MacAppCatalogClock {
 public:
  virtual ~MacAppCatalogClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::uint64_t uptimeNanoseconds() const = 0;
};

// The machine's clocks.
class SystemMacAppCatalogClock final : public MacAppCatalogClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::uint64_t uptimeNanoseconds() const override { return monotonic_.nowNanoseconds(); }

 private:
  SystemMonotonicClock monotonic_;
};

}  // namespace vemora
