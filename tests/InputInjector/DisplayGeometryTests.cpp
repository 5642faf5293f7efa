/*
 * Checks two geometry helpers by table: clampToDisplays pulls a point into a display rectangle,
 * landing on its near edges but one point short of its far ones, and displayUnion spans every
 * display with an area, yielding nothing when none has one.
 */
#include "InputInjector/DisplayGeometry.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(DisplayGeometry, TargetsStayOnePointInsideTheFarEdgesAndOnTheNearOnes) {
  struct Case {
    Point target;
    DisplayRect bounds;
    Point clamped;
  };
  const DisplayRect screen{0, 0, 1280, 1024};
  const std::vector<Case> cases = {
      {{100000, 100000}, screen, {1279, 1023}},
      {{-100000, -5}, screen, {0, 0}},
      {{137, 88}, screen, {137, 88}},
      {{1280, 1023}, screen, {1279, 1023}},
      {{-50, 50}, {-1920, 0, 1280, 1024}, {-50, 50}},
      // Narrower than one point: the far edge wins.
      {{0, 0}, {10, 10, 10.5, 10.5}, {9.5, 9.5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clampToDisplays(c.target, c.bounds), c.clamped) << c.target.x << "," << c.target.y;
  }
}

TEST(DisplayGeometry, TheUnionSpansEveryDisplayThatHasAnArea) {
  EXPECT_EQ(displayUnion({}), std::nullopt);
  EXPECT_EQ(displayUnion({{0, 0, 0, 1080}}), std::nullopt);
  // Rectangles read as left, top, right, bottom: the display with equal edges at 5000 has no area
  // and is left out, so the union stops at 3200 and 1080.
  EXPECT_EQ(displayUnion({{0, 0, 1920, 1080}, {1920, -200, 3200, 824}, {5000, 5000, 5000, 5000}}),
            (DisplayRect{0, -200, 3200, 1080}));
}

}  // namespace
}  // namespace vemora
