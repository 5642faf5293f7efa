/*
 * Looks up and removes header fields by name with ASCII-only case folding. A lookup walks every
 * field in order and joins repeated values with commas, so "Accept: a" then "accept: b" read as
 * "a,b".
 */
#include "Telemetry/TelemetryRequest.hpp"

#include <algorithm>

namespace vemora {

namespace {

bool sameFieldName(std::string_view a, std::string_view b) {
  // Only A to Z are folded; every other byte must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> TelemetryRequest::headerValue(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [field, fieldValue] : headers) {
    if (!sameFieldName(field, name)) continue;
    value = value ? *value + "," + fieldValue : fieldValue;
  }
  return value;
}

void TelemetryRequest::removeHeader(std::string_view name) {
  std::erase_if(headers, [name](const auto& field) { return sameFieldName(field.first, name); });
}

}  // namespace vemora
