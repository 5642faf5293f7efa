/*
 * Forwards every reporting call to the Telemetry controller given at construction, converting
 * between the application's TelemetryTicket and Telemetry::Ticket by copying their revision and
 * start fields across.
 */
#include "HostMenuApp/Services/ControllerTelemetryReporting.hpp"

#include <utility>

namespace vemora {

void ControllerTelemetryReporting::record(const TelemetryEvent& event) { telemetry_.record(event); }

// An absent controller ticket stays absent; otherwise the same revision and start are carried over
// unchanged.
std::optional<TelemetryTicket> ControllerTelemetryReporting::ticket(ReportCategory category) {
  std::optional<Telemetry::Ticket> ticket = telemetry_.ticket(category);
  if (!ticket) return std::nullopt;
  return TelemetryTicket{ticket->revision, ticket->started};
}

bool ControllerTelemetryReporting::isCurrent(const std::optional<TelemetryTicket>& ticket) const {
  if (!ticket) return telemetry_.isCurrent(std::nullopt);
  return telemetry_.isCurrent(Telemetry::Ticket{ticket->revision, ticket->started});
}

void ControllerTelemetryReporting::operation(TelemetryFeature feature, TelemetryOperation operation,
                                             std::optional<TelemetryFailure> failure) {
  telemetry_.operation(feature, operation, std::move(failure));
}

// A static member of Telemetry, so this call does not go through the held controller.
void ControllerTelemetryReporting::cancelRevokedRequests() { Telemetry::cancelRevokedRequests(); }

void ControllerTelemetryReporting::applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) {
  telemetry_.applyCompanionConsent(choices, std::move(isCurrent));
}

}  // namespace vemora
