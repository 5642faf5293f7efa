/*
 * Checks that the telemetry fake behaves as the report observer's tests need. A ticket stays
 * current until revoke, no ticket is issued once issuing is switched off, and each call on the
 * fake's telemetry interface is logged in order as a readable string for tests to compare.
 */
#include "HostMenuApp/support/FakeTelemetry.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

// The report observer's tests lean on the fake's tickets behaving as the
// controller's do: current until the consent changes, absent while refused.
TEST(FakeTelemetry, TicketsStayCurrentUntilTheConsentChanges) {
  test::FakeTelemetry telemetry;
  std::optional<TelemetryTicket> ticket = telemetry.ticket(ReportCategory::diagnostics);
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(telemetry.isCurrent(ticket));
  telemetry.revoke();
  EXPECT_FALSE(telemetry.isCurrent(ticket));
  // An absent ticket is never current.
  EXPECT_FALSE(telemetry.isCurrent(std::nullopt));
  telemetry.setIssueTickets(false);
  EXPECT_EQ(telemetry.ticket(ReportCategory::usage), std::nullopt);

  telemetry.operation(TelemetryFeature::browser, TelemetryOperation::back,
                      TelemetryFailure{TelemetryErrorType::browserControlError, TelemetryErrorCode::operationDenied,
                                       TelemetryErrorReason::noSupportedBrowserFocused});
  telemetry.record(TelemetryEvent::onboardingCompleted());
  telemetry.applyCompanionConsent({true, false}, [] { return true; });
  // Only interface calls are logged; isCurrent, revoke and setIssueTickets leave no entry.
  EXPECT_EQ(telemetry.calls(),
            (std::vector<std::string>{
                "ticket(diagnostics)", "ticket(usage)",
                "operation(browser,back,browserControlError/operationDenied/noSupportedBrowserFocused)",
                "record(onboarding_completed,{})", "applyCompanionConsent(usage=true,diagnostics=false)"}));
  // The stored consent check must answer true, as the lambda passed above does.
  EXPECT_TRUE(telemetry.consentCheck()());
}

}  // namespace
}  // namespace vemora
