/*
 * Decides membership by position in the operation enum's declared order, so each feature owns one
 * contiguous range. A new case must sit inside its group's range or it is counted under the wrong
 * feature.
 */
#include "Telemetry/TelemetryOperation.hpp"

namespace vemora {

bool belongs(TelemetryOperation operation, TelemetryFeature to) {
  switch (to) {
    case TelemetryFeature::browser:
      return operation <= TelemetryOperation::focusOmnibox;
    case TelemetryFeature::media:
      return operation >= TelemetryOperation::playPause && operation <= TelemetryOperation::setVolume;
    case TelemetryFeature::appLauncher:
      return operation >= TelemetryOperation::list;
    default:
      return false;
  }
}

}  // namespace vemora
