/*
 * Covers browser commands through the router. A wire action is mapped to a named action, performed
 * by the fake browser service, acked when flags ask for it and reported under the same name. A
 * HostBrowserControlError is answered with the code of its kind and a browser detail that holds
 * the action and the reason. Other errors fall back to plain codes with no detail. Actions that
 * cannot be mapped are refused before the service or the observer is reached.
 */
#include <gtest/gtest.h>

#include "MacHostCore/Commands/RouterTestBench.hpp"

namespace vemora {
namespace {

using test::error;
using test::RouterBench;
using test::Texts;

// Request id 5; flags default to 1, so an ack is expected unless a case passes 0.
Vemora_V1_Envelope browserCommand(const std::string& action, std::uint32_t flags = 1) {
  return test::command(v1::MESSAGE_TYPE_BROWSER_COMMAND, "browser_command { action: " + action + " }", 5, flags);
}

TEST(BrowserCommands, ActionsArePerformedAcknowledgedWhenAskedAndReportedByName) {
  struct Case {
    std::string action;
    std::uint32_t flags;
    std::string name;
  };
  // The flag-0 case shows that a missing ack does not stop the action from being reported.
  const Case cases[] = {
      {"BROWSER_ACTION_BACK", 1, "back"},
      {"BROWSER_ACTION_BACK", 0, "back"},
      {"BROWSER_ACTION_ZOOM_IN", 1, "zoomIn"},
      {"BROWSER_ACTION_PRINT", 1, "print"},
      {"BROWSER_ACTION_FOCUS_OMNIBOX", 1, "focusOmnibox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " flags " + std::to_string(c.flags));
    RouterBench bench;
    EXPECT_FALSE(bench.handle(browserCommand(c.action, c.flags)));
    EXPECT_EQ(bench.platform.browser->calls(), Texts{"perform(" + c.name + ")"});
    EXPECT_EQ(bench.sent(), c.flags ? Texts{test::ack(5)} : Texts{});
    // The report uses the same name as the service call, such as zoomIn for
    // BROWSER_ACTION_ZOOM_IN.
    EXPECT_EQ(bench.reports->calls(), (Texts{"begin(" + c.name + ")", "complete(" + c.name + ",success)"}));
    EXPECT_EQ(bench.delegate->calls(), Texts{});
  }
}

TEST(BrowserCommands, FailuresCarryTheBrowserDetailAndAreReportedAsFailures) {
  struct Case {
    std::function<void(test::CallRecorder&)> failure;
    Vemora_V1_ErrorCode code;
    std::string context;
    std::string report;
  };
  using E = HostBrowserControlError;
  using R = HostBrowserFailureReason;
  const std::string message = "It did not work.";
  // operationDenied, appLaunchFailed and operationFailed map to codes of the same name, and each
  // report names both kind and reason. Host errors and a plain runtime_error carry an empty
  // context, and transportUnavailable and unknown errors both become OPERATION_FAILED.
  const Case cases[] = {
      {test::failingNext("perform",
                         E::operationDenied(HostBrowserAction::zoomIn, R::noSupportedBrowserFocused, message)),
       v1::ERROR_CODE_OPERATION_DENIED,
       "browser { action: BROWSER_ACTION_ZOOM_IN reason: BROWSER_FAILURE_REASON_NO_SUPPORTED_BROWSER_FOCUSED }",
       "browser(operationDenied,noSupportedBrowserFocused)"},
      {test::failingNext("perform", E::appLaunchFailed(HostBrowserAction::zoomIn, R::browserLaunchFailed, message)),
       v1::ERROR_CODE_APP_LAUNCH_FAILED,
       "browser { action: BROWSER_ACTION_ZOOM_IN reason: BROWSER_FAILURE_REASON_BROWSER_LAUNCH_FAILED }",
       "browser(appLaunchFailed,browserLaunchFailed)"},
      {test::failingNext("perform",
                         E::operationFailed(HostBrowserAction::zoomIn, R::browserCommandUnavailable, message)),
       v1::ERROR_CODE_OPERATION_FAILED,
       "browser { action: BROWSER_ACTION_ZOOM_IN reason: BROWSER_FAILURE_REASON_BROWSER_COMMAND_UNAVAILABLE }",
       "browser(operationFailed,browserCommandUnavailable)"},
      {test::failingNext("perform", HostError::unsupported(message)), v1::ERROR_CODE_NOT_SUPPORTED, "",
       "host(unsupported)"},
      {test::failingNext("perform", HostError::transportUnavailable(message)), v1::ERROR_CODE_OPERATION_FAILED, "",
       "host(transportUnavailable)"},
      {test::failingNext("perform", std::runtime_error(message)), v1::ERROR_CODE_OPERATION_FAILED, "", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    RouterBench bench;
    c.failure(*bench.platform.browser);
    EXPECT_FALSE(bench.handle(browserCommand("BROWSER_ACTION_ZOOM_IN")));
    // The message text is passed through unchanged in every case.
    EXPECT_EQ(bench.sent(), Texts{error(5, c.code, message, c.context)});
    // Failures are still reported, with complete naming the kind of failure instead of success.
    EXPECT_EQ(bench.reports->calls(), (Texts{"begin(zoomIn)", "complete(zoomIn," + c.report + ")"}));
  }
}

TEST(BrowserCommands, AnActionThatCannotBeMappedNeverReachesTheBrowserAndIsNotReported) {
  // The unspecified value and the number 16 are both refused before any mapping.
  for (const std::string action : {"BROWSER_ACTION_UNSPECIFIED", "16"}) {
    SCOPED_TRACE(action);
    RouterBench bench;
    EXPECT_FALSE(bench.handle(browserCommand(action)));
    // Only the refusal envelope is sent; its exact text is checked in the HostCommandRouter tests.
    EXPECT_EQ(bench.channel->sentEnvelopes().size(), 1u);
    EXPECT_EQ(bench.platform.browser->calls(), Texts{});
    EXPECT_EQ(bench.reports->calls(), Texts{});
  }
}

}  // namespace
}  // namespace vemora
