#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"
#include "Telemetry/RawValueEnum.hpp"
#include "Telemetry/ReportChoices.hpp"
#include "Telemetry/TelemetryValues.hpp"
#include "Telemetry/UUID.hpp"

namespace vemora {

#define VEMORA_REPORT_DECISION_CASES(X) X(notDecided) X(accepted) X(declined)
VEMORA_RAW_VALUE_ENUM(ReportDecision, VEMORA_REPORT_DECISION_CASES)

// The whole consent state: whether a decision was taken, the switches, when the
// decision was taken, since when each kind of reporting has been on without a
// break, and a revision that changes with every applied decision.
struct ReportPreferences {
  using Decision = ReportDecision;
  using Time = std::chrono::system_clock::time_point;

  // The version of the reporting notice every applied decision is taken under.
  static constexpr std::int64_t currentNoticeVersion = 3;

  Decision decision = Decision::notDecided;
  ReportChoices choices = ReportChoices::none();
  std::int64_t noticeVersion = currentNoticeVersion;
  std::optional<Time> decisionTime;
  std::optional<Time> usageEnabledAt;
  // A crash from before this instant is never reported.
  std::optional<Time> crashEnabledAt;
  // Each default value gets a revision of its own.
  UUID revision = UUID::random();

  // Nothing is allowed without an accepted decision, whatever the choices say;
  // crashes follow diagnostics.
  bool allows(ReportCategory category) const;

  // The state after applying `newChoices`, with `now` (one clock reading) for
  // every time written. An enabled-at time survives only when that kind was
  // allowed before and stays on; the revision is always new.
  ReportPreferences applying(ReportChoices newChoices, Time now) const;

  // The stored form: one compact UTF-8 JSON object; dates are seconds since
  // 2001-01-01 00:00:00 UTC, absent times are left out.
  Bytes encoded() const;
  // The stored form read strictly: a missing required key, a value of the wrong
  // kind, an unknown decision, a revision that is no UUID, a date beyond any
  // clock or a text nested more than 8 levels deep gives nothing at all. Unknown
  // keys and null times are accepted.
  static std::optional<ReportPreferences> decoded(std::span<const std::uint8_t> stored);

  friend bool operator==(const ReportPreferences&, const ReportPreferences&) = default;
};

}  // namespace vemora
