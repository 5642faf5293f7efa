#pragma once

#include <cstdint>

namespace vemora {

// Turns one axis of pixel scrolling into wheel clicks, which is all X offers: the
// pixels left over from one request count towards the next, so that slow smooth
// scrolling still moves. A request posts at most `kMaxClicksPerRequest` clicks and
// drops what lies beyond, so a huge or saturated value cannot post millions of events
// or keep scrolling afterwards.
class WheelAccumulator {
 public:
  static constexpr std::int64_t kPixelsPerClick = 40;
  static constexpr std::int64_t kMaxClicksPerRequest = 50;

  // The signed number of clicks to post now.
  std::int64_t clicks(std::int32_t pixels);

 private:
  std::int64_t remainder_ = 0;
};

}  // namespace vemora
