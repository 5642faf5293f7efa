#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Telemetry/AnalyticsEvent.hpp"
#include "Telemetry/ReportPreferences.hpp"
#include "Telemetry/TelemetryProperties.hpp"

namespace vemora {

// The telemetry controller's hook on its analytics client: the last word on
// every event before it is queued. It holds only what it was given when
// analytics started, so it may run on any thread without the controller.
struct TelemetryBeforeSend {
  // Consulted for every event; the event is dropped once it answers false.
  std::function<bool()> consentIsCurrent;
  // Under the phone's control no crash report ever leaves.
  bool companionControlled = true;
  ReportPreferences preferences;
  // Merged into every event; they win over the event's own values, except in a
  // crash report, whose own values are the crash's.
  TelemetryProperties fixedProperties = TelemetryProperties::object();
  std::string installationID;
  // Hands a raw crash report's sanitised properties and its time back to the
  // controller, which captures it again, marked, if reporting still allows it.
  std::function<void(TelemetryProperties sanitized, std::chrono::system_clock::time_point occurredAt)> recapture;

  // The event to queue, rebuilt from the allowlist with the fixed properties and
  // the installation id, or nothing to drop it.
  std::optional<AnalyticsEvent> operator()(AnalyticsEvent event) const;

  static constexpr std::string_view exceptionEvent = "$exception";
  static constexpr std::string_view sanitizedMark = "vemora_sanitized";
};

}  // namespace vemora
