#pragma once

#include "Telemetry/RawValueEnum.hpp"
#include "Telemetry/TelemetryValues.hpp"

namespace vemora {

// The reported phone commands. The host's reports name their operations by these
// same case names, in this order, and are translated by name.
// clang-format off
#define VEMORA_TELEMETRY_OPERATION_CASES(X) \
  X(back) X(forward) X(refresh) X(stop) X(newTab) X(closeTab) X(newWindow) X(closeWindow) /* browser */ \
  X(zoomIn) X(zoomOut) X(zoomReset) X(fullscreen) X(find) X(print) X(focusOmnibox) \
  X(playPause) X(nextTrack) X(previousTrack) X(volumeUp) X(volumeDown) X(mute) X(setVolume) /* media */ \
  X(list) X(launch) X(activate) X(close) X(forceClose) /* app launcher */
// clang-format on
VEMORA_RAW_VALUE_ENUM(TelemetryOperation, VEMORA_TELEMETRY_OPERATION_CASES)

// How a reported operation ended; `rejected` stands for a refusal or something
// not supported.
#define VEMORA_TELEMETRY_OPERATION_OUTCOME_CASES(X) X(success) X(rejected) X(failed)
VEMORA_RAW_VALUE_ENUM(TelemetryOperationOutcome, VEMORA_TELEMETRY_OPERATION_OUTCOME_CASES)

// Whether the operation is counted under `feature`. Every operation belongs to
// exactly one feature; trackpad, keyboard and the other features have none.
bool belongs(TelemetryOperation operation, TelemetryFeature to);

}  // namespace vemora
