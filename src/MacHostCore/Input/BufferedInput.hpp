#pragma once

#include <cstdint>

namespace vemora {

// One pointer-motion or scroll event of the phone's UDP stream, waiting to be
// played on the host's clock.
struct BufferedInput {
  enum class Kind { mouse, scroll };

  Kind kind = Kind::mouse;
  std::int32_t dx = 0;
  std::int32_t dy = 0;

  static BufferedInput mouse(std::int32_t dx, std::int32_t dy) { return {Kind::mouse, dx, dy}; }
  static BufferedInput scroll(std::int32_t dx, std::int32_t dy) { return {Kind::scroll, dx, dy}; }

  bool operator==(const BufferedInput&) const = default;
};

}  // namespace vemora
