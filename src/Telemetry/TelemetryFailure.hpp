#pragma once

#include "Telemetry/RawValueEnum.hpp"
#include "Telemetry/TelemetryOperation.hpp"

namespace vemora {

// The kind of a failure; the host itself produces hostError, browserControlError
// and unknown.
#define VEMORA_TELEMETRY_ERROR_TYPE_CASES(X) \
  X(vemoraError) X(remoteFailure) X(hostError) X(browserControlError) X(urlError) X(unknown)
VEMORA_RAW_VALUE_ENUM(TelemetryErrorType, VEMORA_TELEMETRY_ERROR_TYPE_CASES)

// What failed. The host's own error codes are found here by name; a name without
// a case becomes `unknown`.
// clang-format off
#define VEMORA_TELEMETRY_ERROR_CODE_CASES(X) \
  X(none) X(unknown) X(invalidQrPayload) X(invalidQrVersion) X(rePairRequired) X(pairingFailed) \
  X(sessionResumeFailed) X(sessionNotFound) X(notConnected) X(connectionClosed) X(hostDisconnected) \
  X(connectionFailed) X(encryptionFailed) X(unsupportedHost) X(invalidResponse) X(discoveryFailed) \
  X(blockedWhileLocked) X(inputBackendUnavailable) X(driverUnavailable) X(unsupportedLockedInputCharacter) \
  X(clipboardEmpty) X(clipboardUnavailable) X(clipboardTooLarge) X(appLauncherNotSupported) \
  X(featureNotSupported) X(appNotFound) X(appLaunchFailed) X(unspecified) X(invalidMessage) \
  X(unsupportedVersion) X(unknownMessageType) X(msgTypeMismatch) X(notPaired) X(sessionExpired) \
  X(authenticationFailed) X(operationDenied) X(operationFailed) X(notSupported) X(invalidConfiguration) \
  X(identityUnavailable) X(transportUnavailable) X(protocolViolation) X(unsupported) X(timedOut) \
  X(cancelled) X(networkConnectionLost) X(notConnectedToInternet) X(cannotFindHost) \
  X(cannotConnectToHost) X(dnsLookupFailed) X(secureConnectionFailed)
// clang-format on
VEMORA_RAW_VALUE_ENUM(TelemetryErrorCode, VEMORA_TELEMETRY_ERROR_CODE_CASES)

// A finer reason where one is known; the host gives its browser failure reasons
// by name and `none` for everything else.
// clang-format off
#define VEMORA_TELEMETRY_ERROR_REASON_CASES(X) \
  X(none) X(unknown) X(noSupportedBrowserFocused) X(defaultBrowserUnsupported) X(browserLaunchFailed) \
  X(browserCommandUnavailable) X(appNotFound) X(appLaunchFailed) X(activationFailed) \
  X(closeRequestUnavailable) X(forceCloseRefused) X(forceCloseFailed)
// clang-format on
VEMORA_RAW_VALUE_ENUM(TelemetryErrorReason, VEMORA_TELEMETRY_ERROR_REASON_CASES)

// A failed operation. The absence of a failure is what means success.
struct TelemetryFailure {
  TelemetryErrorType type = TelemetryErrorType::unknown;
  TelemetryErrorCode code = TelemetryErrorCode::unknown;
  TelemetryErrorReason reason = TelemetryErrorReason::none;

  // Decided by the code alone: rejected for refusals and things not supported,
  // failed otherwise. Never success.
  TelemetryOperationOutcome outcome() const;

  friend bool operator==(const TelemetryFailure&, const TelemetryFailure&) = default;
};

}  // namespace vemora
