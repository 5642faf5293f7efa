/*
 * Tests the hook that inspects each analytics event before it leaves. hook builds one with a
 * controllable consent check, all choices accepted at consentTime, fixed properties and an
 * installation ID. It records every recapture call in recaptured_. Events are dropped when consent
 * is no longer current, when the name or a value is off the allowlist, or when a crash report
 * comes in the wrong form. A raw crash report is sanitised and handed to recapture instead of
 * being sent.
 */
#include "Telemetry/TelemetryBeforeSend.hpp"

#include <gtest/gtest.h>

#include "Telemetry/CrashSanitizer.hpp"
#include "support/CrashReports.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The instant all choices are applied. Events default to one second later so that they fall after
// consent.
const auto consentTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
const Json fixed = {{"platform", "unknown"}, {"os_version", "12"}, {"$lib", "vemora-analytics"}};
constexpr const char* installation = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// One recapture call: the sanitised properties and the time the original event occurred.
struct Recaptured {
  Json properties;
  std::chrono::system_clock::time_point occurredAt;
};

class TelemetryBeforeSendTest : public testing::Test {
 protected:
  TelemetryBeforeSend hook(bool companionControlled, bool consentIsCurrent = true) {
    return {
        .consentIsCurrent = [consentIsCurrent] { return consentIsCurrent; },
        .companionControlled = companionControlled,
        .preferences = ReportPreferences().applying(ReportChoices::all(), consentTime),
        .fixedProperties = fixed,
        .installationID = installation,
        .recapture =
            [this](Json properties, std::chrono::system_clock::time_point at) {
              recaptured_.push_back({properties, at});
            },
    };
  }
  static AnalyticsEvent event(std::string name, Json properties,
                              std::chrono::system_clock::time_point at = consentTime + 1s) {
    return {std::move(name), std::move(properties), at, "someone"};
  }
  // A sanitised report carrying the mark the hook checks for, the form a report takes when it is
  // captured again.
  static Json markedReport() {
    Json sanitized = *CrashSanitizer::sanitize(test::crash_reports::report());
    sanitized[std::string(TelemetryBeforeSend::sanitizedMark)] = true;
    return sanitized;
  }

  std::vector<Recaptured> recaptured_;
};

TEST_F(TelemetryBeforeSendTest, EventsThatNeverLeave) {
  struct Case {
    const char* name;
    TelemetryBeforeSend hook;
    AnalyticsEvent event;
  };
  // The early raw report uses hook(false), so the phone does not control consent, and it is dated
  // one second before diagnostics were turned on.
  const Case cases[] = {
      {"consent no longer current", hook(true, false), event("feature_opened", {{"feature", "media"}})},
      {"an event the allowlist does not know", hook(true), event("$pageview", {{"feature", "media"}})},
      {"a value outside its list", hook(true), event("feature_opened", {{"feature", "Media"}})},
      {"a crash report under the phone's control", hook(true), event("$exception", markedReport())},
      {"a raw crash report from before diagnostics were on", hook(false),
       event("$exception", test::crash_reports::report(), consentTime - 1s)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hook(c.event), std::nullopt) << c.name;
  // Dropped events, including the early raw report, must never be recaptured.
  EXPECT_TRUE(recaptured_.empty());
}

TEST_F(TelemetryBeforeSendTest, AnEventLeavesAllowlistedWithTheFixedPropertiesWinningAndTheInstallationId) {
  // The event's own platform loses to the fixed value, and the unknown extra key is stripped
  // before sending.
  auto passed = hook(true)(event("feature_opened", {{"feature", "media"}, {"platform", "macOS"}, {"extra", 1}}));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->properties,
            Json({{"feature", "media"}, {"platform", "unknown"}, {"os_version", "12"}, {"$lib", "vemora-analytics"}}));
  EXPECT_EQ(passed->distinctID, installation);
  EXPECT_EQ(passed->timestamp, consentTime + 1s);
}

TEST_F(TelemetryBeforeSendTest, ARawCrashReportLeavesOnlyAsItsSanitisedFormCapturedAgain) {
  const auto crashedAt = consentTime + 5s;
  // The raw report itself never passes. Instead it is recaptured once, sanitised, with its
  // original crash time rather than the time it was checked.
  EXPECT_EQ(hook(false)(event("$exception", test::crash_reports::report(), crashedAt)), std::nullopt);
  ASSERT_EQ(recaptured_.size(), 1u);
  EXPECT_EQ(recaptured_[0].properties, CrashSanitizer::sanitize(test::crash_reports::report()));
  EXPECT_EQ(recaptured_[0].occurredAt, crashedAt);

  // Captured again with the mark, it passes, and its own values win over the fixed ones.
  auto passed = hook(false)(event("$exception", markedReport()));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->properties["os_version"], "14.4.1");
  EXPECT_EQ(passed->properties["platform"], "unknown");
  EXPECT_EQ(passed->distinctID, installation);
  // A report already marked is not recaptured a second time.
  EXPECT_EQ(recaptured_.size(), 1u);
}

}  // namespace
}  // namespace vemora
