#pragma once

#include <memory>
#include <string>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"
#include "Telemetry/Telemetry.hpp"

namespace vemora {

// The headless host's report observer: relays the phone's consent and the
// outcome of each reported command to the telemetry controller, which decides
// by itself whether anything is recorded or sent.
class HeadlessTelemetry final : public HostReportObserver {
 public:
  // `telemetry` must outlive the observer and every completion it hands out.
  explicit HeadlessTelemetry(Telemetry& telemetry) : telemetry_(telemetry) {}

  asio::awaitable<HostReportCompletion> beginOperation(HostReportOperation operation) override;
  void consentInvalidated() override;
  asio::awaitable<void> consentChanged(HostReportingConsent consent) override;

 private:
  Telemetry& telemetry_;
  // Applying a consent closes one analytics client and starts another, and
  // writes settings: off the runtime's threads, one consent after the other.
  PlatformThread consents_{"vemora-consent"};
};

// The observer over the process's telemetry controller when the deployment
// setting configures analytics; none otherwise. What the deployment file got
// wrong is printed, one diagnostic line each.
std::shared_ptr<HostReportObserver> headlessTelemetry();

}  // namespace vemora
