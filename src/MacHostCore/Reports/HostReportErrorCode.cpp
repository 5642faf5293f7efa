#include "MacHostCore/Reports/HostReportErrorCode.hpp"

#include "Base/HostError.hpp"

namespace vemora {

std::string_view rawValue(HostReportErrorCode code) {
  // The host error kinds come first, under their own case names.
  if (code < HostReportErrorCode::operationDenied) return caseName(static_cast<HostErrorKind>(code));
  return code == HostReportErrorCode::operationDenied ? "operationDenied" : "appLaunchFailed";
}

std::optional<HostReportErrorCode> hostReportErrorCode(std::string_view name) {
  for (HostReportErrorCode code : allHostReportErrorCodes) {
    if (rawValue(code) == name) return code;
  }
  return std::nullopt;
}

}  // namespace vemora
