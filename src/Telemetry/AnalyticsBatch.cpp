/*
 * Builds the JSON of an analytics upload. Each event becomes one four-key entry with a UTC
 * millisecond timestamp. isEntry checks the shape of entries read back from the queue file. body
 * wraps a list of entries with the project key into the bytes sent.
 */
#include "Telemetry/AnalyticsBatch.hpp"

#include <cstdio>
#include <ctime>

namespace vemora::AnalyticsBatch {

using Json = nlohmann::json;

std::string iso8601(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Floor division, so that an instant before 1970 still gets a millisecond part in 0..999.
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0));
  // For example, -1 ms gives seconds -1 and fraction 999, so the text reads 23:59:59.999 of the
  // day before 1970.
  const int fraction = static_cast<int>(milliseconds - static_cast<long long>(seconds) * 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

Json entry(const AnalyticsEvent& event) {
  // Properties that are not a JSON object become an empty object, so the properties key always
  // holds an object, as isEntry requires.
  return {
      {"event", event.event},
      {"properties", event.properties.is_object() ? event.properties : Json::object()},
      {"timestamp", iso8601(event.timestamp)},
      {"distinct_id", event.distinctID},
  };
}

bool isEntry(const Json& value) {
  // Exactly four keys: an entry with an extra key fails, as one missing a key does.
  if (!value.is_object() || value.size() != 4) return false;
  auto has = [&](const char* key, auto check) {
    auto found = value.find(key);
    return found != value.end() && check(*found);
  };
  auto isString = [](const Json& item) { return item.is_string(); };
  return has("event", isString) && has("properties", [](const Json& item) { return item.is_object(); }) &&
         has("timestamp", isString) && has("distinct_id", isString);
}

Bytes body(std::string_view projectKey, std::span<const Json> entries) {
  Json object = {{"api_key", projectKey}, {"batch", Json::array()}};
  for (const Json& item : entries) object["batch"].push_back(item);
  // Replacement characters rather than an exception for text that is not UTF-8.
  std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

}  // namespace vemora::AnalyticsBatch
