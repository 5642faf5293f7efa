/*
 * Decides each analytics event's fate before it is queued. Without current consent, or for a crash
 * report under companion control, the event is dropped. An unmarked crash report is sanitised,
 * handed to recapture and then dropped. Any other event must pass the allowlist, and then gets the
 * fixed properties and the installation id as its distinct id.
 */
#include "Telemetry/TelemetryBeforeSend.hpp"

#include "Telemetry/CrashSanitizer.hpp"
#include "Telemetry/EventAllowlist.hpp"

namespace vemora {

std::optional<AnalyticsEvent> TelemetryBeforeSend::operator()(AnalyticsEvent event) const {
  if (!consentIsCurrent()) return std::nullopt;
  const bool isCrashReport = event.event == exceptionEvent;
  if (isCrashReport && companionControlled) return std::nullopt;
  if (isCrashReport) {
    const TelemetryProperties* mark = member(event.properties, sanitizedMark);
    // An absent mark, a non-boolean mark and a false mark all count as unmarked; only a true mark
    // lets the report through.
    if (mark == nullptr || !mark->is_boolean() || !mark->get<bool>()) {
      // A raw report from the crash reporter never leaves as it is: only its
      // sanitised form, captured again by the controller.
      if (auto sanitized = CrashSanitizer::eligibleReport(event.properties, event.timestamp, preferences)) {
        if (recapture) recapture(std::move(*sanitized), event.timestamp);
      }
      return std::nullopt;
    }
  }
  std::optional<TelemetryProperties> allowed =
      EventAllowlist::sanitize(event.event, event.properties, preferences.choices);
  if (!allowed) return std::nullopt;
  for (const auto& [key, value] : fixedProperties.items()) {
    if (!isCrashReport || !allowed->contains(key)) (*allowed)[key] = value;
  }
  event.properties = std::move(*allowed);
  event.distinctID = installationID;
  return event;
}

}  // namespace vemora
