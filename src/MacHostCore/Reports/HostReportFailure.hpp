#pragma once

#include <exception>
#include <optional>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostCore/Reports/HostReportErrorCode.hpp"

namespace vemora {

// Why a reported operation failed: a host error's code, a browser error's code and
// reason, or an error of any other kind. Messages are never part of a report.
struct HostReportFailure {
  enum class Kind { host, browser, unknown };

  static HostReportFailure host(HostReportErrorCode code) { return {Kind::host, code, std::nullopt}; }
  static HostReportFailure browser(HostReportErrorCode code, HostBrowserFailureReason reason) {
    return {Kind::browser, code, reason};
  }
  static HostReportFailure unknown() { return {Kind::unknown, std::nullopt, std::nullopt}; }

  Kind kind = Kind::unknown;
  std::optional<HostReportErrorCode> code;         // host and browser
  std::optional<HostBrowserFailureReason> reason;  // browser only
};

// The failure reported for a caught error: a HostBrowserControlError by its case
// and reason, a HostError by the code of its kind's name, anything else unknown.
HostReportFailure hostReportFailure(std::exception_ptr error);

// "host(operationFailed)", "browser(operationDenied,noSupportedBrowserFocused)", "unknown".
std::string description(const HostReportFailure& failure);

}  // namespace vemora
