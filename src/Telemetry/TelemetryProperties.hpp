#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace vemora {

// An analytics event's properties: a JSON object from key to value. JSON keeps
// Booleans, integers, doubles and strings apart, as the allowlist needs.
using TelemetryProperties = nlohmann::json;

// The value under `key`, or nothing; also nothing when `object` is no object.
inline const TelemetryProperties* member(const TelemetryProperties& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace vemora
