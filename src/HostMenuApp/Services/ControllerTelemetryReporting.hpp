#pragma once

#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "Telemetry/Telemetry.hpp"

namespace vemora {

// The telemetry controller behind the application's reporting seam; the
// application passes the process's one controller, Telemetry::shared().
class ControllerTelemetryReporting : public TelemetryReporting {
 public:
  explicit ControllerTelemetryReporting(Telemetry& telemetry) : telemetry_(telemetry) {}

  void record(const TelemetryEvent& event) override;
  std::optional<TelemetryTicket> ticket(ReportCategory category) override;
  bool isCurrent(const std::optional<TelemetryTicket>& ticket) const override;
  void operation(TelemetryFeature feature, TelemetryOperation operation,
                 std::optional<TelemetryFailure> failure) override;
  void cancelRevokedRequests() override;
  void applyCompanionConsent(ReportChoices choices, std::function<bool()> isCurrent) override;

 private:
  Telemetry& telemetry_;
};

}  // namespace vemora
