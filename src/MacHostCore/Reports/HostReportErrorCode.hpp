#pragma once

#include <array>
#include <optional>
#include <string_view>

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

inline constexpr std::array<HostReportErrorCode, 9> allHostReportErrorCodes = [] {
  std::array<HostReportErrorCode, 9> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<HostReportErrorCode>(i);
  return all;
}();

std::string_view rawValue(HostReportErrorCode code);
// Exactly the case names, letter case included.
std::optional<HostReportErrorCode> hostReportErrorCode(std::string_view rawValue);

}  // namespace vemora
