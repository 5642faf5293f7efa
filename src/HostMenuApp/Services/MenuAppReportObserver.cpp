#include "HostMenuApp/Services/MenuAppReportObserver.hpp"

#include <atomic>
#include <utility>

#include "MainActor/MainTask.hpp"
#include "MainActor/OnMain.hpp"
#include "Telemetry/TelemetryReportMapping.hpp"

namespace vemora {
namespace {

void recordNothing(std::optional<HostReportFailure>) {}

// The outcome is counted only when the ticket taken at the begin still carries
// the current consent: a consent changed meanwhile drops it.
MainTask recordOutcome(std::shared_ptr<TelemetryReporting> telemetry, std::optional<TelemetryTicket> ticket,
                       TelemetryFeature feature, TelemetryOperation operation,
                       std::optional<TelemetryFailure> failure) {
  if (telemetry->isCurrent(ticket)) telemetry->operation(feature, operation, std::move(failure));
  co_return;
}

// On the GUI thread, when the operation begins.
HostReportCompletion recordingCompletion(const std::shared_ptr<TelemetryReporting>& telemetry,
                                         HostReportOperation operation) {
  std::optional<TelemetryTicket> ticket = telemetry->ticket(ReportCategory::diagnostics);
  TelemetryFeature telemetryFeatureOfOperation = telemetryFeature(feature(operation));
  std::optional<TelemetryOperation> named = telemetryOperation(operation);
  if (!named) return recordNothing;
  // Shared by the copies of the completion, so that only the first call counts.
  auto called = std::make_shared<std::atomic_flag>();
  return [telemetry, ticket, feature = telemetryFeatureOfOperation, operation = *named,
          called](std::optional<HostReportFailure> failure) {
    if (called->test_and_set()) return;
    std::optional<TelemetryFailure> recorded;
    if (failure) recorded = telemetryFailure(*failure);
    recordOutcome(telemetry, ticket, feature, operation, std::move(recorded));
  };
}

}  // namespace

MenuAppReportObserver::MenuAppReportObserver(std::shared_ptr<TelemetryReporting> telemetry)
    : telemetry_(std::move(telemetry)) {}

asio::awaitable<HostReportCompletion> MenuAppReportObserver::beginOperation(HostReportOperation operation) {
  auto begin = [telemetry = telemetry_, operation] { return recordingCompletion(telemetry, operation); };
  HostReportCompletion completion = recordNothing;
  try {
    completion = co_await onMain(begin);
  } catch (const MainActorUnavailable&) {
    // Quitting: nothing is recorded any more, and the command goes on.
  }
  co_return completion;
}

void MenuAppReportObserver::consentInvalidated() { telemetry_->cancelRevokedRequests(); }

asio::awaitable<void> MenuAppReportObserver::consentChanged(HostReportingConsent consent) {
  auto apply = [telemetry = telemetry_, consent] {
    telemetry->applyCompanionConsent(ReportChoices{consent.usage, consent.diagnostics}, consent.isCurrent);
  };
  try {
    co_await onMain(apply);
  } catch (const MainActorUnavailable&) {
    // Quitting: no consent matters any more.
  }
}

}  // namespace vemora
