#pragma once

#include <chrono>

#include "Telemetry/ReportChoices.hpp"

namespace vemora::test {

inline constexpr ReportChoices usageOnly{true, false};
inline constexpr ReportChoices diagnosticsOnly{false, true};

// Long enough for an upload that should not happen to have arrived.
inline constexpr std::chrono::milliseconds quietPeriod{500};

}  // namespace vemora::test
