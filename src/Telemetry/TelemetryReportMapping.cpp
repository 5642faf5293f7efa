/*
 * Translates the host runtime's operation reports into the telemetry vocabulary by matching case
 * names. Operations and failure codes go through their raw value text, and browser reasons go
 * through their description text. A name without a telemetry case becomes nothing for operations
 * and unknown for codes and reasons.
 */
#include "Telemetry/TelemetryReportMapping.hpp"

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"

namespace vemora {

std::optional<TelemetryOperation> telemetryOperation(HostReportOperation operation) {
  return fromRawValue<TelemetryOperation>(rawValue(operation));
}

TelemetryFeature telemetryFeature(HostReportFeature feature) {
  switch (feature) {
    case HostReportFeature::media:
      return TelemetryFeature::media;
    case HostReportFeature::browser:
      return TelemetryFeature::browser;
    case HostReportFeature::appLauncher:
      // appLauncher, and any value the switch does not name, falls through to appLauncher.
      break;
  }
  return TelemetryFeature::appLauncher;
}

TelemetryFailure telemetryFailure(const HostReportFailure& failure) {
  auto code = [&] {
    return failure.code
               ? fromRawValue<TelemetryErrorCode>(rawValue(*failure.code)).value_or(TelemetryErrorCode::unknown)
               : TelemetryErrorCode::unknown;
  };
  switch (failure.kind) {
    case HostReportFailure::Kind::host:
      return {TelemetryErrorType::hostError, code(), TelemetryErrorReason::none};
    case HostReportFailure::Kind::browser:
      return {
          TelemetryErrorType::browserControlError, code(),
          failure.reason
              ? fromRawValue<TelemetryErrorReason>(description(*failure.reason)).value_or(TelemetryErrorReason::unknown)
              : TelemetryErrorReason::unknown};
    case HostReportFailure::Kind::unknown:
      break;
  }
  return {TelemetryErrorType::unknown, TelemetryErrorCode::unknown, TelemetryErrorReason::none};
}

}  // namespace vemora
