#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Telemetry/TelemetryProperties.hpp"

namespace vemora {

// One event as the analytics client holds it before it is queued.
struct AnalyticsEvent {
  std::string event;
  TelemetryProperties properties = TelemetryProperties::object();
  std::chrono::system_clock::time_point timestamp;
  std::string distinctID;
};

// Sees every captured event before it is queued, on the capturing thread (so it
// must be callable from any thread). It answers the event to queue, its
// properties and distinct id possibly rewritten, or nothing to drop it.
using AnalyticsBeforeSend = std::function<std::optional<AnalyticsEvent>(AnalyticsEvent)>;

}  // namespace vemora
