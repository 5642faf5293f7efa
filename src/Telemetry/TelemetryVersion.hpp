#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// A version as it may leave the process: one to four groups of one to four ASCII
// digits joined by single dots, or "unknown".
struct TelemetryVersion {
  // The text unchanged when it is such a version, else "unknown"; no text gives
  // "unknown" too.
  explicit TelemetryVersion(std::optional<std::string_view> text);

  // Whether `text` is a short dotted number, exactly: nothing before or after it,
  // not even a line break.
  static bool isValid(std::string_view text);

  std::string value;

  friend bool operator==(const TelemetryVersion&, const TelemetryVersion&) = default;
};

}  // namespace vemora
