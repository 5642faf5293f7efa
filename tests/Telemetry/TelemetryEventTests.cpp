/*
 * Tests the encoding of telemetry events, the bucketing of durations and the filtering of version
 * strings. Each TelemetryEvent factory yields an event whose encoded() gives an event name and a
 * JSON object of string properties, and whose category() says whether it counts as usage or
 * diagnostics. durationBucket maps seconds to a fixed label, and anything not a finite
 * non-negative number becomes "unknown". TelemetryVersion passes only short dotted numbers through
 * and turns everything else, including nullopt, into "unknown".
 */
#include "Telemetry/TelemetryEvent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vemora {
namespace {

using Json = nlohmann::json;

// Every property value is a string, with enum values written by their names. Events with no fields
// must still encode an empty object, never null.
TEST(TelemetryEvent, EachEventEncodesItsNameAndStringProperties) {
  const TelemetryFailure browserFailure{TelemetryErrorType::browserControlError, TelemetryErrorCode::unknown,
                                        TelemetryErrorReason::browserCommandUnavailable};
  struct Case {
    TelemetryEvent event;
    std::string name;
    Json properties;
    ReportCategory category;
  };
  // In these cases only the feature_error events fall under diagnostics, and every other event is
  // usage.
  const Case cases[] = {
      {TelemetryEvent::featureOpened(TelemetryFeature::appLauncher),
       "feature_opened",
       {{"feature", "appLauncher"}},
       ReportCategory::usage},
      {TelemetryEvent::featureActive(TelemetryFeature::media),
       "feature_active",
       {{"feature", "media"}},
       ReportCategory::usage},
      {TelemetryEvent::onboarding(TelemetrySetupStep::localNetwork, TelemetryProgress::completed),
       "onboarding_step",
       {{"step", "localNetwork"}, {"progress", "completed"}},
       ReportCategory::usage},
      {TelemetryEvent::pairingResult(TelemetryOutcome::success, TelemetryErrorCode::none, 0.999, TelemetryPlatform::iOS,
                                     TelemetryVersion("1.2.3")),
       "pairing_result",
       {{"outcome", "success"},
        {"error_code", "none"},
        {"duration_bucket", "under_1s"},
        {"peer_platform", "iOS"},
        {"peer_version", "1.2.3"}},
       ReportCategory::usage},
      {TelemetryEvent::error(TelemetryFeature::browser, TelemetryOperation::zoomIn, browserFailure),
       "feature_error",
       {{"feature", "browser"},
        {"operation", "zoomIn"},
        {"error_type", "browserControlError"},
        {"error_code", "unknown"},
        {"error_reason", "browserCommandUnavailable"}},
       ReportCategory::diagnostics},
      {TelemetryEvent::error(
           TelemetryFeature::media, TelemetryOperation::mute,
           {TelemetryErrorType::vemoraError, TelemetryErrorCode::timedOut, TelemetryErrorReason::none}),
       "feature_error",
       {{"feature", "media"},
        {"operation", "mute"},
        {"error_type", "vemoraError"},
        {"error_code", "timedOut"},
        {"error_reason", "none"}},
       ReportCategory::diagnostics},
      {TelemetryEvent::onboardingCompleted(), "onboarding_completed", Json::object(), ReportCategory::usage},
      {TelemetryEvent::firstConnection(), "first_connection", Json::object(), ReportCategory::usage},
      {TelemetryEvent::pairingAttempt(), "pairing_attempt", Json::object(), ReportCategory::usage},
  };
  for (const auto& c : cases) {
    TelemetryEncodedEvent encoded = c.event.encoded();
    EXPECT_EQ(encoded.name, c.name);
    EXPECT_EQ(encoded.properties, c.properties) << c.name;
    EXPECT_TRUE(encoded.properties.is_object()) << c.name;
    EXPECT_EQ(c.event.category(), c.category) << c.name;
  }
}

// Buckets are half-open with the lower bound included: 1.0 goes to "1_5s", and 59.999 stays in
// "15_60s" while 60.0 moves on to "over_60s". Negative zero counts as zero, and the largest finite
// double is still "over_60s". Any negative value, even the smallest denormal, and both infinities
// and NaN give "unknown".
TEST(TelemetryEvent, DurationsFallIntoTheirBucketsWithEachBoundaryInTheUpperOne) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "under_1s"},
      {-0.0, "under_1s"},
      {0.999, "under_1s"},
      {1.0, "1_5s"},
      {5.0, "5_15s"},
      {15.0, "15_60s"},
      {59.999, "15_60s"},
      {60.0, "over_60s"},
      {1e9, "over_60s"},
      {std::numeric_limits<double>::max(), "over_60s"},
      {-0.5, "unknown"},
      {-std::numeric_limits<double>::denorm_min(), "unknown"},
      {std::numeric_limits<double>::infinity(), "unknown"},
      {-std::numeric_limits<double>::infinity(), "unknown"},
      {std::nan(""), "unknown"},
  };
  // Streaming the seconds into the failure message shows which input failed.
  for (const auto& [seconds, bucket] : cases) EXPECT_EQ(durationBucket(seconds), bucket) << seconds;
}

TEST(TelemetryVersion, OnlyShortDottedNumbersPassUnchanged) {
  // Accepted are one to four dot-separated parts of one to four ASCII digits each, for example
  // "1234.0.0.1".
  for (std::string_view accepted : {"1", "1.2", "10.15.7", "1234.0.0.1", "0"}) {
    EXPECT_EQ(TelemetryVersion(accepted).value, accepted);
  }
  // Refused are empty parts, a fifth part, a part of five digits, letters, surrounding whitespace
  // or newline, and bytes outside ASCII. No trimming is done, so " 1.2" does not pass as "1.2".
  for (std::string_view refused : {"", "1.", ".1", "1..2", "1.2.3.4.5", "12345", "1.12345", "1.2-beta", "v1.2", " 1.2",
                                   "1.2 ", "1.2\n", "\xD9\xA1"}) {
    EXPECT_EQ(TelemetryVersion(refused).value, "unknown") << '"' << refused << '"';
  }
  // An absent version encodes the same as a refused one.
  EXPECT_EQ(TelemetryVersion(std::nullopt).value, "unknown");
}

}  // namespace
}  // namespace vemora
