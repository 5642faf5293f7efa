#pragma once

// What the analytics client sends, and how it keeps its queue on disk.
//
// An upload is one request
//   POST <endpoint>/batch/
//   Content-Type: application/json
// whose body is one UTF-8 JSON object:
//   {
//     "api_key": "<project key>",
//     "batch": [
//       {
//         "event": "<event name>",
//         "properties": { <the event's properties> },
//         "timestamp": "2024-05-01T12:00:00.250Z",
//         "distinct_id": "<installation id>"
//       },
//       ...
//     ]
//   }
// "batch" holds 1 to 50 events, oldest first. "timestamp" is when the event was
// captured: ISO 8601 in UTC with milliseconds and a "Z". The client adds no
// properties of its own; the properties are exactly what the before-send hook
// let through.
//
// The queue file "queue.jsonl" in the client's storage folder holds the queued
// events oldest first, one line each, every line one entry of "batch" as above.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Base/Bytes.hpp"
#include "Telemetry/AnalyticsEvent.hpp"

namespace vemora::AnalyticsBatch {

inline constexpr std::string_view queueFileName = "queue.jsonl";

// "2024-05-01T12:00:00.250Z"
std::string iso8601(std::chrono::system_clock::time_point time);

// One entry of "batch".
nlohmann::json entry(const AnalyticsEvent& event);
// Whether `value` has the shape of an entry: the four keys with a string, an
// object, a string and a string. Anything else read back from disk is dropped.
bool isEntry(const nlohmann::json& value);

Bytes body(std::string_view projectKey, std::span<const nlohmann::json> entries);

}  // namespace vemora::AnalyticsBatch
