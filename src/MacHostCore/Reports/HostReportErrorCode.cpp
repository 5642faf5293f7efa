#include "MacHostCore/Reports/HostReportErrorCode.hpp"

namespace vemora {
namespace {

constexpr std::array<std::string_view, 9> rawValues = {
    "invalidConfiguration", "identityUnavailable", "transportUnavailable", "protocolViolation", "authenticationFailed",
    "operationFailed",      "unsupported",         "operationDenied",      "appLaunchFailed",
};

}  // namespace

std::string_view rawValue(HostReportErrorCode code) { return rawValues.at(static_cast<std::size_t>(code)); }

std::optional<HostReportErrorCode> hostReportErrorCode(std::string_view rawValue) {
  return caseWithRawValue<HostReportErrorCode>(rawValues, rawValue);
}

}  // namespace vemora
