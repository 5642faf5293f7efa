/*
 * Connects host report events to telemetry: beginOperation maps an operation and hands back a
 * completion that records its outcome, consent changes are applied through consents_, and
 * headlessTelemetry builds the observer only when the deployment enables analytics.
 */
#include "HeadlessHost/HeadlessTelemetry.hpp"

#include "Base/Support/ConsoleLines.hpp"
#include "Telemetry/TelemetryDeployment.hpp"
#include "Telemetry/TelemetryReportMapping.hpp"

namespace vemora {

asio::awaitable<HostReportCompletion> HeadlessTelemetry::beginOperation(HostReportOperation operation) {
  const std::optional<TelemetryOperation> reported = telemetryOperation(operation);
  // An operation with no telemetry counterpart gets a completion that does nothing.
  if (!reported) co_return [](std::optional<HostReportFailure>) {};
  const TelemetryFeature reportedFeature = telemetryFeature(feature(operation));
  // The ticket is taken now, so the completion can tell whether consent changed while the command
  // ran.
  const std::optional<Telemetry::Ticket> ticket = telemetry_.ticket(ReportCategory::diagnostics);
  // Captures a pointer to telemetry_, so this object must outlive the completion.
  co_return [telemetry = &telemetry_, reportedFeature, reported = *reported,
             ticket](std::optional<HostReportFailure> failure) {
    // An outcome counts only under the consent its command began under.
    if (!telemetry->isCurrent(ticket)) return;
    telemetry->operation(reportedFeature, reported, failure ? std::optional(telemetryFailure(*failure)) : std::nullopt);
  };
}

void HeadlessTelemetry::consentInvalidated() { Telemetry::cancelRevokedRequests(); }

asio::awaitable<void> HeadlessTelemetry::consentChanged(HostReportingConsent consent) {
  auto apply = [telemetry = &telemetry_, consent] {
    telemetry->applyCompanionConsent({consent.usage, consent.diagnostics}, consent.isCurrent);
  };
  co_await consents_.run(std::move(apply));
}

std::shared_ptr<HostReportObserver> headlessTelemetry() {
  const TelemetryDeployment& deployment = TelemetryDeployment::current();
  for (const std::string& problem : deployment.problems) {
    printLine(LogCategory::telemetry, LogSeverity::warning, ConsoleStream::error, "telemetry.deployment: " + problem);
  }
  // Deployment problems are printed even when analytics is off and no observer is made.
  if (!deployment.analytics) return nullptr;
  return std::make_shared<HeadlessTelemetry>(Telemetry::shared());
}

}  // namespace vemora
