#pragma once

#include <nlohmann/json.hpp>

namespace vemora {

// An analytics event's properties: a JSON object from key to value. JSON keeps
// Booleans, integers, doubles and strings apart, as the allowlist needs.
using TelemetryProperties = nlohmann::json;

}  // namespace vemora
