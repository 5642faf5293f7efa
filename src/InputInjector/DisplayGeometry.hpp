#pragma once

#include <optional>
#include <vector>

namespace vemora {

// A position in global desktop coordinates.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A display's area on the desktop: [minX, maxX) × [minY, maxY).
struct DisplayRect {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
  bool operator==(const DisplayRect&) const = default;
};

// The smallest rectangle holding every display; none without a display or when all are empty.
std::optional<DisplayRect> displayUnion(const std::vector<DisplayRect>& displays);

// Keeps a pointer target on the displays: at most one point inside the far edges,
// at least on the near ones. The lower bound is applied first, so where the union is
// narrower than one point the far edge wins.
Point clampToDisplays(Point target, const DisplayRect& bounds);

}  // namespace vemora
