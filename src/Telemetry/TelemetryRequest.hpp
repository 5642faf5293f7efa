#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Bytes.hpp"

namespace vemora {

// Header fields in the order they are sent or arrived.
using TelemetryHeaders = std::vector<std::pair<std::string, std::string>>;

// One request of the analytics client, as it hands it to the upload gate.
struct TelemetryRequest {
  std::string method = "POST";
  std::string url;
  TelemetryHeaders headers;
  Bytes body;

  // The value of the field `name` (letter case ignored, as in HTTP); several
  // fields of that name count as one, their values joined by ",".
  std::optional<std::string> headerValue(std::string_view name) const;
  // Removes every field named `name` (letter case ignored).
  void removeHeader(std::string_view name);

  friend bool operator==(const TelemetryRequest&, const TelemetryRequest&) = default;
};

// The answer the endpoint gave: the final status and headers (a redirection
// included, which is never followed) and the body.
struct TelemetryResponse {
  long statusCode = 0;
  TelemetryHeaders headers;
  Bytes body;

  friend bool operator==(const TelemetryResponse&, const TelemetryResponse&) = default;
};

}  // namespace vemora
