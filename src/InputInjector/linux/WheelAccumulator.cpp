#include "InputInjector/linux/WheelAccumulator.hpp"

namespace vemora {

std::int64_t WheelAccumulator::clicks(std::int32_t pixels) {
  // A turn of direction starts afresh: left-over pixels of the other way would
  // swallow the first part of the new scroll.
  if ((pixels > 0 && remainder_ < 0) || (pixels < 0 && remainder_ > 0)) remainder_ = 0;
  remainder_ += pixels;
  std::int64_t result = remainder_ / kPixelsPerClick;
  remainder_ -= result * kPixelsPerClick;
  if (result > kMaxClicksPerRequest || result < -kMaxClicksPerRequest) {
    result = result > 0 ? kMaxClicksPerRequest : -kMaxClicksPerRequest;
    remainder_ = 0;
  }
  return result;
}

}  // namespace vemora
