/*
 * Keeps a version text only when it is one to four dot-joined groups of one to four digits; any
 * other text, or none, becomes "unknown".
 */
#include "Telemetry/TelemetryVersion.hpp"

namespace vemora {

namespace {
constexpr std::size_t maximumGroups = 4;
constexpr std::size_t maximumDigits = 4;
}  // namespace

TelemetryVersion::TelemetryVersion(std::optional<std::string_view> text)
    : value(text && isValid(*text) ? std::string(*text) : std::string("unknown")) {}

bool TelemetryVersion::isValid(std::string_view text) {
  std::size_t groups = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > maximumDigits) return false;
    } else if (c == '.') {
      if (digits == 0) return false;
      if (++groups >= maximumGroups) return false;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0;
}

}  // namespace vemora
