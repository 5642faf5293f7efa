/*
 * Builds each allowed event's outgoing properties afresh from fixed tables. schema maps an event
 * to the keys it must carry, and values maps a key to its permitted strings, several of them taken
 * from every case of an enumeration. sanitize sends crash reports to CrashSanitizer, checks
 * report_session against the current choices and reads operation_summary's counters per operation.
 * Every other event goes through keyByKey once the usage or diagnostics consent it needs is on.
 * One rejected value drops the whole event.
 */
#include "Telemetry/EventAllowlist.hpp"

#include <cstdint>

#include "Telemetry/CrashSanitizer.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryVersion.hpp"

namespace vemora {

namespace {

using Json = nlohmann::json;
using ValueSet = std::set<std::string, std::less<>>;

// The cap on an operation_summary counter; 0, a negative value or anything above this drops the
// event.
constexpr std::int64_t maximumCount = 10000;

// The raw values of every case, so a case added to an enumeration is allowed at once.
template <class Enum>
ValueSet rawValuesOf() {
  // Builds a new set on each call; values() calls it once per key while filling its static table.
  ValueSet set;
  for (Enum value : allCases<Enum>()) set.emplace(rawValue(value));
  return set;
}

template <class Enum>
std::optional<Enum> enumMember(const Json& properties, std::string_view key) {
  const Json* value = member(properties, key);
  if (!value || !value->is_string()) return std::nullopt;
  return fromRawValue<Enum>(value->get_ref<const std::string&>());
}

// Nothing is sent when both choices are off. Both flags must be present as Booleans and equal the
// current choices, and the output is rebuilt from the choices, not copied.
std::optional<TelemetryProperties> reportSession(const Json& properties, ReportChoices choices) {
  if (!choices.anyEnabled()) return std::nullopt;
  const Json* usage = member(properties, "usage_enabled");
  const Json* diagnostics = member(properties, "diagnostics_enabled");
  if (!usage || !usage->is_boolean() || usage->get<bool>() != choices.usage) return std::nullopt;
  if (!diagnostics || !diagnostics->is_boolean() || diagnostics->get<bool>() != choices.diagnostics) {
    return std::nullopt;
  }
  return Json{{"usage_enabled", choices.usage}, {"diagnostics_enabled", choices.diagnostics}};
}

// A count is an integer from 1 to the counters' cap; a Boolean, a double or a
// number written as text is not.
bool isCount(const Json& value) {
  if (!value.is_number_integer()) return false;
  // Both branches bound the count to 1..maximumCount, so a 0 or a negative value is rejected.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= maximumCount;
  return value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= maximumCount;
}

// Only "<operation>_<outcome>_count" keys for operations that belong to the feature are read, and
// other keys are ignored. A present key with a bad count drops the event, and a result with no
// counter (size below 2) is dropped.
std::optional<TelemetryProperties> operationSummary(const Json& properties) {
  auto feature = enumMember<TelemetryFeature>(properties, "feature");
  if (!feature) return std::nullopt;
  Json result = {{"feature", std::string(rawValue(*feature))}};
  for (TelemetryOperation operation : allCases<TelemetryOperation>()) {
    if (!belongs(operation, *feature)) continue;
    for (TelemetryOperationOutcome outcome : allCases<TelemetryOperationOutcome>()) {
      std::string key = std::string(rawValue(operation)) + "_" + std::string(rawValue(outcome)) + "_count";
      const Json* count = member(properties, key);
      if (!count) continue;
      if (!isCount(*count)) return std::nullopt;
      result[key] = *count;
    }
  }
  if (result.size() < 2) return std::nullopt;
  return result;
}

// Both must be known raw values and the operation must belong to that feature; a mismatched pair
// drops the feature_error event.
bool errorNamesItsOwnFeature(const Json& properties) {
  auto feature = enumMember<TelemetryFeature>(properties, "feature");
  auto operation = enumMember<TelemetryOperation>(properties, "operation");
  return feature && operation && belongs(*operation, *feature);
}

// Every allowed key is required and must be a string, so an event with no keys gives an empty
// object. peer_version is normalised rather than checked against a list, and a key with no list in
// values() drops the event.
std::optional<TelemetryProperties> keyByKey(const ValueSet& allowedKeys, const Json& properties) {
  Json result = Json::object();
  for (const std::string& key : allowedKeys) {
    const Json* value = member(properties, key);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (key == "peer_version") {
      result[key] = TelemetryVersion(text).value;
      continue;
    }
    auto allowed = EventAllowlist::values().find(key);
    if (allowed == EventAllowlist::values().end() || !allowed->second.contains(text)) return std::nullopt;
    result[key] = text;
  }
  return result;
}

}  // namespace

// operation_summary lists only "feature" because operationSummary reads its counters itself;
// report_session's keys are checked by reportSession.
const EventAllowlist::Table& EventAllowlist::schema() {
  static const Table table = {
      {"report_session", {"usage_enabled", "diagnostics_enabled"}},
      {"feature_opened", {"feature"}},
      {"feature_active", {"feature"}},
      {"onboarding_step", {"step", "progress"}},
      {"onboarding_completed", {}},
      {"first_connection", {}},
      {"pairing_attempt", {}},
      {"pairing_result", {"outcome", "error_code", "duration_bucket", "peer_platform", "peer_version"}},
      {"feature_error", {"feature", "operation", "error_type", "error_code", "error_reason"}},
      {"operation_summary", {"feature"}},
  };
  return table;
}

const EventAllowlist::Table& EventAllowlist::values() {
  static const Table table = {
      {"feature", rawValuesOf<TelemetryFeature>()},
      {"step", {"welcome", "installHost", "localNetwork", "accessibility", "finished"}},
      {"progress", {"reached", "completed"}},
      {"outcome", {"success", "failed", "cancelled", "pending", "unknown"}},
      {"error_code", rawValuesOf<TelemetryErrorCode>()},
      {"error_type", rawValuesOf<TelemetryErrorType>()},
      {"error_reason", rawValuesOf<TelemetryErrorReason>()},
      {"operation", rawValuesOf<TelemetryOperation>()},
      {"duration_bucket", {"under_1s", "1_5s", "5_15s", "15_60s", "over_60s", "unknown"}},
      {"peer_platform", {"iOS", "macOS", "Windows", "Android", "unknown"}},
  };
  return table;
}

std::optional<TelemetryProperties> EventAllowlist::sanitize(std::string_view event,
                                                            const TelemetryProperties& properties,
                                                            ReportChoices choices) {
  // Crash reports skip the schema and need diagnostics on.
  if (event == "$exception") {
    if (!choices.diagnostics) return std::nullopt;
    return CrashSanitizer::sanitize(properties);
  }
  auto allowedKeys = schema().find(event);
  if (allowedKeys == schema().end()) return std::nullopt;
  // Checked before the consent gate because it reports the choices themselves; reportSession needs
  // at least one of them on.
  if (event == "report_session") return reportSession(properties, choices);

  // feature_error and operation_summary need diagnostics, and every other schema event needs
  // usage.
  const bool needsDiagnostics = event == "feature_error" || event == "operation_summary";
  if (needsDiagnostics ? !choices.diagnostics : !choices.usage) return std::nullopt;

  if (event == "operation_summary") return operationSummary(properties);
  if (event == "feature_error" && !errorNamesItsOwnFeature(properties)) return std::nullopt;
  return keyByKey(allowedKeys->second, properties);
}

}  // namespace vemora
