/*
 * Turns a caught exception into a reportable failure value and renders that value as a short text.
 * Browser error kinds are mapped case by case, while host error kinds are converted by number,
 * which the static_asserts below tie to the report codes.
 */
#include "MacHostCore/Reports/HostReportFailure.hpp"

#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

namespace vemora {
namespace {

HostReportErrorCode codeOf(HostBrowserControlError::Kind kind) {
  switch (kind) {
    case HostBrowserControlError::Kind::operationDenied:
      return HostReportErrorCode::operationDenied;
    case HostBrowserControlError::Kind::appLaunchFailed:
      return HostReportErrorCode::appLaunchFailed;
    case HostBrowserControlError::Kind::operationFailed:
      return HostReportErrorCode::operationFailed;
  }
  // Reached only for a kind value outside the listed cases, which then counts as a failed
  // operation.
  return HostReportErrorCode::operationFailed;
}

// The report codes start with the host error kinds, in the same order.
static_assert(static_cast<int>(HostReportErrorCode::invalidConfiguration) ==
              static_cast<int>(HostErrorKind::invalidConfiguration));
static_assert(static_cast<int>(HostReportErrorCode::unsupported) == static_cast<int>(HostErrorKind::unsupported));

}  // namespace

HostReportFailure hostReportFailure(std::exception_ptr error) {
  // A null pointer cannot be rethrown, so it is reported as unknown straight away.
  if (!error) return HostReportFailure::unknown();
  try {
    std::rethrow_exception(error);
  } catch (const HostBrowserControlError& browserError) {
    return HostReportFailure::browser(codeOf(browserError.kind()), browserError.reason());
  } catch (const HostError& hostError) {
    // A numeric cast: host error kind N becomes report code N.
    return HostReportFailure::host(static_cast<HostReportErrorCode>(hostError.kind()));
  } catch (...) {
    return HostReportFailure::unknown();
  }
}

std::string description(const HostReportFailure& failure) {
  switch (failure.kind) {
    case HostReportFailure::Kind::host:
      return "host(" + std::string(rawValue(*failure.code)) + ")";
    case HostReportFailure::Kind::browser:
      return "browser(" + std::string(rawValue(*failure.code)) + "," + description(*failure.reason) + ")";
    case HostReportFailure::Kind::unknown:
      break;
  }
  return "unknown";
}

}  // namespace vemora
