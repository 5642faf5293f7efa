/*
 * Checks that hostReportFailure turns a captured exception into a failure whose description names
 * its family and codes. Host errors give host(code), browser control errors give
 * browser(kind,reason), and anything else, including a null pointer, gives unknown. A second test
 * checks that each HostReportErrorCode survives a round trip through its raw string.
 */
#include "MacHostCore/Reports/HostReportFailure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "Base/HostError.hpp"

namespace vemora {
namespace {

// Wraps any thrown value, not only exceptions, in an exception_ptr so all the cases can sit in one
// table; the int case below depends on that.
template <class Error>
std::exception_ptr thrown(Error error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(HostReportFailure, EveryErrorGivesItsFailure) {
  using Action = HostBrowserAction;
  using Reason = HostBrowserFailureReason;
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // The browser cases vary action, kind and reason together, yet the action never appears in the
  // expected description.
  const Case cases[] = {
      {thrown(HostError::invalidConfiguration("m")), "host(invalidConfiguration)"},
      {thrown(HostError::identityUnavailable("m")), "host(identityUnavailable)"},
      {thrown(HostError::transportUnavailable("m")), "host(transportUnavailable)"},
      {thrown(HostError::protocolViolation("m")), "host(protocolViolation)"},
      {thrown(HostError::authenticationFailed("m")), "host(authenticationFailed)"},
      {thrown(HostError::operationFailed("m")), "host(operationFailed)"},
      {thrown(HostError::unsupported("m")), "host(unsupported)"},
      {thrown(HostBrowserControlError::operationDenied(Action::back, Reason::noSupportedBrowserFocused, "m")),
       "browser(operationDenied,noSupportedBrowserFocused)"},
      {thrown(HostBrowserControlError::appLaunchFailed(Action::newTab, Reason::browserLaunchFailed, "m")),
       "browser(appLaunchFailed,browserLaunchFailed)"},
      {thrown(HostBrowserControlError::operationFailed(Action::find, Reason::browserCommandUnavailable, "m")),
       "browser(operationFailed,browserCommandUnavailable)"},
      {thrown(HostBrowserControlError::operationDenied(Action::print, Reason::defaultBrowserUnsupported, "m")),
       "browser(operationDenied,defaultBrowserUnsupported)"},
      {thrown(std::runtime_error("launch failed")), "unknown"},
      {thrown(42), "unknown"},
      {nullptr, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(description(hostReportFailure(c.error)), c.expected);
  }
}

TEST(HostReportErrorCode, RawValuesAreTheCaseNames) {
  for (HostReportErrorCode code : allHostReportErrorCodes) {
    EXPECT_EQ(hostReportErrorCode(rawValue(code)), code) << rawValue(code);
  }
  EXPECT_EQ(rawValue(HostReportErrorCode::appLaunchFailed), "appLaunchFailed");
  // Lookup matches the exact case name: the capitalised form gives nullopt.
  EXPECT_EQ(hostReportErrorCode("OperationDenied"), std::nullopt);
}

}  // namespace
}  // namespace vemora
