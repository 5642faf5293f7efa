#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The first seven codes repeat HostErrorKind in its order; the last two come only
// from browser errors. The raw values (case names) are what the application looks
// its telemetry error codes up by.
enum class HostReportErrorCode {
  invalidConfiguration,
  identityUnavailable,
  transportUnavailable,
  protocolViolation,
  authenticationFailed,
  operationFailed,
  unsupported,
  operationDenied,
  appLaunchFailed,
};

inline constexpr auto allHostReportErrorCodes = allCasesOf<HostReportErrorCode, 9>();

std::string_view rawValue(HostReportErrorCode code);
// Exactly the case names, letter case included.
std::optional<HostReportErrorCode> hostReportErrorCode(std::string_view rawValue);

}  // namespace vemora
