#pragma once

#include <optional>

#include "MacHostCore/Reports/HostReportFailure.hpp"
#include "MacHostCore/Reports/HostReportFeature.hpp"
#include "MacHostCore/Reports/HostReportOperation.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryValues.hpp"

namespace vemora {

// The runtime's operation reports in the telemetry vocabulary, looked up by
// name, so that the two lists are tied only by their case names.

// The telemetry operation of the same name; nothing when there is none.
std::optional<TelemetryOperation> telemetryOperation(HostReportOperation operation);

TelemetryFeature telemetryFeature(HostReportFeature feature);

// host(code): hostError with the code of the same name and no reason;
// browser(code, reason): browserControlError with the code and the reason of the
// same names; unknown: unknown, unknown, none. A code without a telemetry case of
// its name becomes unknown.
TelemetryFailure telemetryFailure(const HostReportFailure& failure);

}  // namespace vemora
