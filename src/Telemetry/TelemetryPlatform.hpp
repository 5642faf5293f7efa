#pragma once

#include <string_view>

#include "Telemetry/RawValueEnum.hpp"

namespace vemora {

// The platform of a peer device.
#define VEMORA_TELEMETRY_PLATFORM_CASES(X) X(iOS) X(macOS) X(Windows) X(Android) X(unknown)
VEMORA_RAW_VALUE_ENUM(TelemetryPlatform, VEMORA_TELEMETRY_PLATFORM_CASES)

// The platform a free-form peer description names ("iOS 17.2", "Microsoft
// Windows 11"): the name alone or followed by a space, in any letter case.
// Anything else is unknown.
TelemetryPlatform telemetryPlatform(std::string_view peerDescription);

}  // namespace vemora
