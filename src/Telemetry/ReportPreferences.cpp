/*
 * Turns the consent state into stored JSON and back, and derives the next state when choices are
 * applied. encoded writes each present time as seconds since 2001-01-01. decoded reads every field
 * through a helper that yields an optional, so any one failure makes the whole decode give
 * nothing.
 */
#include "Telemetry/ReportPreferences.hpp"

#include <cmath>

#include "Base/Support/JsonNesting.hpp"
#include "Telemetry/TelemetryProperties.hpp"

namespace vemora {

namespace {

using namespace std::chrono;
using Json = nlohmann::json;

// Cast to the clock's own duration in both helpers, so stored seconds and times share one origin
// and one tick.
constexpr sys_days referenceDate = year(2001) / January / 1;
// About 250 years either side of the reference date: still inside the clock's
// 64-bit nanoseconds, so no stored number can overflow it.
constexpr double dateLimitSeconds = 8e9;
// The stored form nests two levels deep (the object, its choices).
constexpr int storedNesting = 8;

// A time of 2001-01-02 00:00:00 UTC gives 86400.0.
double secondsSinceReference(ReportPreferences::Time time) {
  return duration<double>(time - time_point_cast<ReportPreferences::Time::duration>(referenceDate)).count();
}

std::optional<ReportPreferences::Time> timeFromSeconds(double seconds) {
  // NaN, infinities and anything past ±8e9 seconds are refused before the conversion, which could
  // otherwise overflow the clock's duration.
  if (!std::isfinite(seconds) || std::abs(seconds) > dateLimitSeconds) return std::nullopt;
  auto offset = round<ReportPreferences::Time::duration>(duration<double>(seconds));
  return time_point_cast<ReportPreferences::Time::duration>(referenceDate) + offset;
}

std::optional<bool> boolean(const Json& object, const char* key) {
  const Json* value = member(object, key);
  // A missing key or a non-boolean such as the number 1 gives nothing, which fails the decode.
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Missing and null both mean an absent time; the outer optional fails the decode.
std::optional<std::optional<ReportPreferences::Time>> optionalTime(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::optional<ReportPreferences::Time>();
  // A time stored as a string or object is refused, not treated as absent.
  if (!value->is_number()) return std::nullopt;
  auto time = timeFromSeconds(value->get<double>());
  if (!time) return std::nullopt;
  return time;
}

}  // namespace

bool ReportPreferences::allows(ReportCategory category) const {
  // A declined or undecided state allows nothing, even with a switch left on in its choices.
  if (decision != Decision::accepted) return false;
  return category == ReportCategory::usage ? choices.usage : choices.diagnostics;
}

ReportPreferences ReportPreferences::applying(ReportChoices newChoices, Time now) const {
  // Read from the old state before anything changes, since the enabled-at rule compares against
  // it.
  const bool usageWasAllowed = allows(ReportCategory::usage);
  const bool diagnosticsWereAllowed = allows(ReportCategory::diagnostics);
  ReportPreferences next = *this;
  // Both switches off gives declined, and either on gives accepted.
  next.decision = newChoices.anyEnabled() ? Decision::accepted : Decision::declined;
  next.choices = newChoices;
  next.noticeVersion = currentNoticeVersion;
  next.decisionTime = now;
  next.revision = UUID::random();
  // Diagnostics allowed before and still on keeps crashEnabledAt. Diagnostics on after a decline
  // was not allowed before, so it gets now. Off always clears the time.
  auto enabledAt = [now](bool on, bool wasAllowed, std::optional<Time> previous) -> std::optional<Time> {
    if (!on) return std::nullopt;
    return wasAllowed ? previous : now;
  };
  next.usageEnabledAt = enabledAt(newChoices.usage, usageWasAllowed, usageEnabledAt);
  next.crashEnabledAt = enabledAt(newChoices.diagnostics, diagnosticsWereAllowed, crashEnabledAt);
  return next;
}

Bytes ReportPreferences::encoded() const {
  Json object = {
      {"decision", std::string(rawValue(decision))},
      {"choices", {{"usage", choices.usage}, {"diagnostics", choices.diagnostics}}},
      {"noticeVersion", noticeVersion},
      {"revision", revision.uuidString()},
  };
  // Absent times are left out rather than written as null, and decoded reads a missing key as
  // absent.
  if (decisionTime) object["decisionTime"] = secondsSinceReference(*decisionTime);
  if (usageEnabledAt) object["usageEnabledAt"] = secondsSinceReference(*usageEnabledAt);
  if (crashEnabledAt) object["crashEnabledAt"] = secondsSinceReference(*crashEnabledAt);
  return bytesOf(object.dump());
}

std::optional<ReportPreferences> ReportPreferences::decoded(std::span<const std::uint8_t> stored) {
  // The depth is checked on the raw bytes before parsing.
  if (nestsDeeperThan(stored, storedNesting)) return std::nullopt;
  // With exceptions off, text that is not JSON parses to a discarded value, which is not an object
  // and is refused.
  Json object = Json::parse(stored.begin(), stored.end(), nullptr, false);
  if (!object.is_object()) return std::nullopt;

  const Json* decision = member(object, "decision");
  const Json* choices = member(object, "choices");
  const Json* noticeVersion = member(object, "noticeVersion");
  const Json* revision = member(object, "revision");
  if (!decision || !decision->is_string() || !choices || !choices->is_object() || !noticeVersion ||
      !noticeVersion->is_number_integer() || !revision || !revision->is_string()) {
    return std::nullopt;
  }
  // An unsigned number beyond the signed range has no 64-bit signed value.
  if (noticeVersion->is_number_unsigned() && noticeVersion->get<std::uint64_t>() > INT64_MAX) return std::nullopt;

  // Every field is parsed first and all are checked together, so one failure anywhere gives
  // nothing.
  auto parsedDecision = fromRawValue<Decision>(decision->get<std::string>());
  auto usage = boolean(*choices, "usage");
  auto diagnostics = boolean(*choices, "diagnostics");
  auto parsedRevision = UUID::parse(revision->get<std::string>());
  auto decisionTime = optionalTime(object, "decisionTime");
  auto usageEnabledAt = optionalTime(object, "usageEnabledAt");
  auto crashEnabledAt = optionalTime(object, "crashEnabledAt");
  if (!parsedDecision || !usage || !diagnostics || !parsedRevision || !decisionTime || !usageEnabledAt ||
      !crashEnabledAt) {
    return std::nullopt;
  }

  ReportPreferences preferences;
  preferences.decision = *parsedDecision;
  preferences.choices = {*usage, *diagnostics};
  // Safe to read as signed here, since the range check above has already refused larger unsigned
  // values.
  preferences.noticeVersion = noticeVersion->get<std::int64_t>();
  preferences.decisionTime = *decisionTime;
  preferences.usageEnabledAt = *usageEnabledAt;
  preferences.crashEnabledAt = *crashEnabledAt;
  preferences.revision = *parsedRevision;
  return preferences;
}

}  // namespace vemora
