#pragma once

#include <chrono>
#include <functional>

namespace vemora {

// Where a component reads the wall-clock time; tests hand in a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace vemora
