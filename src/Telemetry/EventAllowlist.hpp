#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Telemetry/ReportChoices.hpp"
#include "Telemetry/TelemetryProperties.hpp"

namespace vemora {

// The last gate before an analytics event is queued: it rebuilds the properties
// from the closed vocabulary instead of filtering them. An unknown event, a
// missing required key or a value outside its list drops the whole event; keys
// the event may not carry are left out. Crash reports go to the crash-report
// sanitiser, and only with diagnostics on.
class EventAllowlist {
 public:
  using Table = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

  // The properties to send, or nothing to drop the event. Names, keys and values
  // compare as exact strings.
  static std::optional<TelemetryProperties> sanitize(std::string_view event, const TelemetryProperties& properties,
                                                     ReportChoices choices);

  // Event name -> the keys it may carry. Every event that can pass is here.
  static const Table& schema();
  // Property key -> the values it may hold, for the keys with a closed list.
  static const Table& values();
};

}  // namespace vemora
