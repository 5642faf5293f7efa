/*
 * Reports an operation as rejected when its failure code is a refusal, a block while locked or
 * something unsupported. Every other code, unknown included, reports failed.
 */
#include "Telemetry/TelemetryFailure.hpp"

namespace vemora {

TelemetryOperationOutcome TelemetryFailure::outcome() const {
  switch (code) {
    case TelemetryErrorCode::unsupportedHost:
    case TelemetryErrorCode::blockedWhileLocked:
    case TelemetryErrorCode::unsupportedLockedInputCharacter:
    case TelemetryErrorCode::appLauncherNotSupported:
    case TelemetryErrorCode::featureNotSupported:
    case TelemetryErrorCode::operationDenied:
    case TelemetryErrorCode::notSupported:
    case TelemetryErrorCode::unsupported:
      return TelemetryOperationOutcome::rejected;
    default:
      return TelemetryOperationOutcome::failed;
  }
}

}  // namespace vemora
