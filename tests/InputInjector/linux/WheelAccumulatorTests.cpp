#include "InputInjector/linux/WheelAccumulator.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vemora {
namespace {

TEST(WheelAccumulator, TurnsPixelsIntoClicksCarryingTheRestAndCapsEachRequest) {
  constexpr std::int32_t step = WheelAccumulator::kPixelsPerClick;
  constexpr std::int64_t cap = WheelAccumulator::kMaxClicksPerRequest;
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::string name;
    std::vector<std::int32_t> pixels;
    std::vector<std::int64_t> clicks;
  };
  const std::vector<Case> cases = {
      {"whole clicks either way", {step, -2 * step, 0}, {1, -2, 0}},
      {"slow scrolling adds up", {step / 2, step / 2, step - 1, 1}, {0, 1, 0, 1}},
      {"a turn of direction starts afresh", {step - 1, -1, -(step - 1)}, {0, 0, -1}},
      {"a saturated scroll posts the cap and leaves nothing behind",
       {most, step - 1, least, -(step - 1)},
       {cap, 0, -cap, 0}},
  };
  for (const Case& c : cases) {
    WheelAccumulator wheel;
    std::vector<std::int64_t> clicks;
    for (std::int32_t pixels : c.pixels) clicks.push_back(wheel.clicks(pixels));
    EXPECT_EQ(clicks, c.clicks) << c.name;
  }
}

}  // namespace
}  // namespace vemora
