/*
 * Computes the bounding box of the displays and clamps pointer targets into it.
 */
#include "InputInjector/DisplayGeometry.hpp"

#include <algorithm>

namespace vemora {

std::optional<DisplayRect> displayUnion(const std::vector<DisplayRect>& displays) {
  std::optional<DisplayRect> result;
  for (const DisplayRect& display : displays) {
    // Empty or inverted rectangles are skipped, so they never widen the union.
    if (display.maxX <= display.minX || display.maxY <= display.minY) continue;
    if (!result) {
      result = display;
      continue;
    }
    result->minX = std::min(result->minX, display.minX);
    result->minY = std::min(result->minY, display.minY);
    result->maxX = std::max(result->maxX, display.maxX);
    result->maxY = std::max(result->maxY, display.maxY);
  }
  return result;
}

Point clampToDisplays(Point target, const DisplayRect& bounds) {
  // Example: with x in [0, 1920), 2000 becomes 1919 and -5 becomes 0.
  return {std::min(std::max(target.x, bounds.minX), bounds.maxX - 1),
          std::min(std::max(target.y, bounds.minY), bounds.maxY - 1)};
}

}  // namespace vemora
