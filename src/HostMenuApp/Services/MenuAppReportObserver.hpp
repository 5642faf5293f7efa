#pragma once

#include <memory>

#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"

namespace vemora {

// Turns the runtime's operation reports into telemetry: a ticket when an
// operation begins, its outcome counted when it ends (only while the consent
// that admitted the begin still holds), and the phone's consent passed on.
//
// The runtime calls it from its own threads; telemetry is used on the GUI thread
// only, except for cancelling revoked uploads. When the GUI thread is gone (the
// application is quitting), a begin answers with a completion that records
// nothing, so the runtime never waits for it.
class MenuAppReportObserver : public HostReportObserver {
 public:
  explicit MenuAppReportObserver(std::shared_ptr<TelemetryReporting> telemetry);

  // The completion takes effect once, from any thread: it hands the outcome to
  // the GUI thread and returns at once.
  asio::awaitable<HostReportCompletion> beginOperation(HostReportOperation operation) override;
  // Runs on the calling thread.
  void consentInvalidated() override;
  asio::awaitable<void> consentChanged(HostReportingConsent consent) override;

 private:
  const std::shared_ptr<TelemetryReporting> telemetry_;
};

}  // namespace vemora
