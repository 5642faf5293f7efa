#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Telemetry/ReportPreferences.hpp"
#include "Telemetry/TelemetryProperties.hpp"

namespace vemora {

// Decides whether a crash report may be sent and rebuilds its properties from
// scratch: only the crash's kind, the program's own code images and the frames
// inside them survive. Messages, symbols, paths, device details and every other
// property are dropped. Limits refuse, never truncate. Stateless.
class CrashSanitizer {
 public:
  static constexpr std::size_t maximumExceptions = 64;
  static constexpr std::size_t maximumImages = 1024;
  static constexpr std::size_t maximumFrames = 4096;
  static constexpr std::size_t maximumSerializedBytes = 256000;

  // Nothing unless diagnostics are allowed and the crash happened at or after
  // they were last switched on; otherwise the rebuilt report.
  static std::optional<TelemetryProperties> eligibleReport(const TelemetryProperties& properties,
                                                           std::chrono::system_clock::time_point occurredAt,
                                                           const ReportPreferences& preferences);

  // The rebuilt report, or nothing when it must not be sent.
  static std::optional<TelemetryProperties> sanitize(const TelemetryProperties& properties);

  // "0x" and at most 16 hexadecimal digits, rewritten in lower case without
  // leading zeros ("0x0001AB" -> "0x1ab"); nothing for any other value.
  static std::optional<std::string> address(const TelemetryProperties& value);
};

}  // namespace vemora
