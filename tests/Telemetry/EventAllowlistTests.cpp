/*
 * Tests EventAllowlist::sanitize, which takes an event name, its properties and the current
 * consent choices and returns either the filtered property object or std::nullopt. Most tests are
 * tables run through expectCases, and each baseline builder returns a valid property set that
 * cases change one key at a time. The cases show that event names must match exactly, and that
 * each event needs its consent category. They also show that extra keys are stripped silently,
 * while a missing, mistyped or unlisted value drops the whole event. "$exception" is passed on to
 * CrashSanitizer.
 */
#include "Telemetry/EventAllowlist.hpp"

#include <gtest/gtest.h>

#include "Telemetry/CrashSanitizer.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "support/ConsentChoices.hpp"

namespace vemora {
namespace {

using Json = nlohmann::json;

// all turns on both the usage and the diagnostics categories.
constexpr ReportChoices all = ReportChoices::all();
using test::diagnosticsOnly;
using test::usageOnly;

// An expected value of std::nullopt means the event must be dropped. Any other value must equal
// the returned properties exactly.
struct Case {
  const char* name;
  std::string event;
  Json properties;
  ReportChoices choices;
  std::optional<Json> expected;
};

void expectCases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(EventAllowlist::sanitize(c.event, c.properties, c.choices), c.expected) << c.name;
  }
}

// A valid pairing_result. Tests copy it and change one key to build each variant.
Json pairingResult() {
  return {{"outcome", "failed"},
          {"error_code", "pairingFailed"},
          {"duration_bucket", "5_15s"},
          {"peer_platform", "Android"},
          {"peer_version", "14"}};
}

// A valid feature_error in which zoomIn is an operation of the browser feature and every value is
// on its closed list.
Json featureError() {
  return {{"feature", "browser"},
          {"operation", "zoomIn"},
          {"error_type", "browserControlError"},
          {"error_code", "unknown"},
          {"error_reason", "browserCommandUnavailable"}};
}

// Event names are compared case-sensitively, so "Feature_Opened" is unknown. The cases show that
// feature_opened needs usage consent, while feature_error and operation_summary need diagnostics.
TEST(EventAllowlist, UnknownEventsAndCategoriesWithoutConsentAreDropped) {
  expectCases({
      {"an event of the client's own", "$pageview", {{"feature", "media"}}, all, std::nullopt},
      {"a name in another letter case", "Feature_Opened", {{"feature", "media"}}, all, std::nullopt},
      {"usage event without usage", "feature_opened", {{"feature", "media"}}, diagnosticsOnly, std::nullopt},
      {"error without diagnostics", "feature_error", featureError(), usageOnly, std::nullopt},
      {"summary without diagnostics",
       "operation_summary",
       {{"feature", "media"}, {"mute_success_count", 1}},
       usageOnly,
       std::nullopt},
  });
}

// peer_version is not all-or-nothing. A string that is not a valid version becomes "unknown", "14"
// is accepted, and a number drops the event. Events whose schema has no properties return an empty
// object, even when the input has extra keys or is null.
TEST(EventAllowlist, KeyByKeyEventsKeepExactlyTheirAllowedKeys) {
  Json versionless = pairingResult();
  versionless["peer_version"] = "1.2.3-beta";
  Json missingBucket = pairingResult();
  missingBucket.erase("duration_bucket");
  Json numericVersion = pairingResult();
  numericVersion["peer_version"] = 14;
  Json withExtra = pairingResult();
  // The "$ip" key is stripped, so the result equals the unchanged baseline.
  withExtra["$ip"] = "192.0.2.1";
  expectCases({
      {"feature with an extra key",
       "feature_opened",
       {{"feature", "media"}, {"device", "Ada's phone"}},
       usageOnly,
       Json{{"feature", "media"}}},
      {"feature in capitals", "feature_opened", {{"feature", "Media"}}, all, std::nullopt},
      {"feature naming nothing", "feature_active", {{"feature", "wallpaper"}}, all, std::nullopt},
      {"feature as a number", "feature_active", {{"feature", 3}}, all, std::nullopt},
      {"onboarding step",
       "onboarding_step",
       {{"step", "finished"}, {"progress", "reached"}},
       usageOnly,
       Json{{"step", "finished"}, {"progress", "reached"}}},
      {"onboarding step without progress", "onboarding_step", {{"step", "finished"}}, usageOnly, std::nullopt},
      {"pairing result", "pairing_result", withExtra, usageOnly, pairingResult()},
      {"a version that is not one becomes unknown", "pairing_result", versionless, usageOnly,
       [] {
         Json expected = pairingResult();
         expected["peer_version"] = "unknown";
         return expected;
       }()},
      {"a version that is not text", "pairing_result", numericVersion, usageOnly, std::nullopt},
      {"pairing result without a bucket", "pairing_result", missingBucket, usageOnly, std::nullopt},
      {"events without properties pass empty",
       "onboarding_completed",
       {{"feature", "media"}, {"x", 1}},
       usageOnly,
       Json::object()},
      {"first connection", "first_connection", Json::object(), usageOnly, Json::object()},
      {"pairing attempt", "pairing_attempt", nullptr, usageOnly, Json::object()},
  });
}

// The operation must belong to the named feature. zoomIn passes under browser but drops the event
// under media.
TEST(EventAllowlist, ErrorsMustNameAnOperationOfTheirFeature) {
  Json wrongFeature = featureError();
  wrongFeature["feature"] = "media";
  Json unknownOperation = featureError();
  unknownOperation["operation"] = "teleport";
  Json badCode = featureError();
  badCode["error_code"] = "segfault";
  Json extra = featureError();
  // The free-text message is stripped, and the rest of the event still passes with diagnostics
  // alone.
  extra["message"] = "the password was hunter2";
  expectCases({
      {"valid", "feature_error", extra, diagnosticsOnly, featureError()},
      {"browser operation under media", "feature_error", wrongFeature, all, std::nullopt},
      {"unknown operation", "feature_error", unknownOperation, all, std::nullopt},
      {"unknown code", "feature_error", badCode, all, std::nullopt},
  });
}

// Both flags must be JSON Booleans equal to the current choices. Text or numbers drop the event,
// and so does a session event when both choices are off.
TEST(EventAllowlist, SessionBooleansMustEqualTheChoices) {
  expectCases({
      {"matching, extra dropped",
       "report_session",
       {{"usage_enabled", true}, {"diagnostics_enabled", false}, {"platform", "unknown"}},
       usageOnly,
       Json{{"usage_enabled", true}, {"diagnostics_enabled", false}}},
      {"usage differs",
       "report_session",
       {{"usage_enabled", false}, {"diagnostics_enabled", false}},
       usageOnly,
       std::nullopt},
      {"Boolean written as text",
       "report_session",
       {{"usage_enabled", "true"}, {"diagnostics_enabled", false}},
       usageOnly,
       std::nullopt},
      {"Boolean written as a number",
       "report_session",
       {{"usage_enabled", 1}, {"diagnostics_enabled", 0}},
       usageOnly,
       std::nullopt},
      {"missing key", "report_session", {{"usage_enabled", true}}, usageOnly, std::nullopt},
      {"both choices off",
       "report_session",
       {{"usage_enabled", false}, {"diagnostics_enabled", false}},
       ReportChoices::none(),
       std::nullopt},
  });
}

// A count key must name an operation of the summary's feature together with an outcome. Counts for
// another feature's operations, and keys without an outcome such as zoomIn_count, are stripped. At
// least one valid count must remain. A single count outside 1 to 10000, or one that is not an
// integer, drops the whole summary, including 3.0 written as a double.
TEST(EventAllowlist, SummariesKeepTheirFeaturesCountsAndDropWholeOnABadCount) {
  auto summary = [](Json counts) {
    counts["feature"] = "browser";
    return counts;
  };
  Json bothCounts = {{"zoomIn_success_count", 3}, {"back_failed_count", 10000}};
  std::initializer_list<Case> table = {
      {"two counts", "operation_summary", summary(bothCounts), diagnosticsOnly, summary(bothCounts)},
      {"other feature's counts and other keys left out", "operation_summary",
       summary({{"zoomIn_rejected_count", 2}, {"mute_success_count", 4}, {"zoomIn_count", 1}, {"note", "x"}}),
       diagnosticsOnly, summary({{"zoomIn_rejected_count", 2}})},
      {"only another feature's count", "operation_summary", summary({{"playPause_success_count", 2}}), diagnosticsOnly,
       std::nullopt},
      {"no counts", "operation_summary", summary(Json::object()), diagnosticsOnly, std::nullopt},
      {"count 0", "operation_summary", summary({{"zoomIn_success_count", 3}, {"back_failed_count", 0}}),
       diagnosticsOnly, std::nullopt},
      {"count 10001", "operation_summary", summary({{"zoomIn_success_count", 3}, {"back_failed_count", 10001}}),
       diagnosticsOnly, std::nullopt},
      {"count -1", "operation_summary", summary({{"zoomIn_success_count", 3}, {"back_failed_count", -1}}),
       diagnosticsOnly, std::nullopt},
      {"count true", "operation_summary", summary({{"zoomIn_success_count", 3}, {"back_failed_count", true}}),
       diagnosticsOnly, std::nullopt},
      {"count as text", "operation_summary", summary({{"zoomIn_success_count", 3}, {"back_failed_count", "7"}}),
       diagnosticsOnly, std::nullopt},
      {"count as a double", "operation_summary", summary({{"zoomIn_success_count", 3.0}}), diagnosticsOnly,
       std::nullopt},
      {"no feature", "operation_summary", {{"zoomIn_success_count", 3}}, diagnosticsOnly, std::nullopt},
      {"feature in capitals",
       "operation_summary",
       {{"feature", "Browser"}, {"zoomIn_success_count", 3}},
       diagnosticsOnly,
       std::nullopt},
  };
  expectCases(table);
  // Neither zoomIn nor mute counts belong to any of these feature names, so no valid count remains
  // and every summary is dropped.
  for (const char* feature : {"trackpad", "keyboard", "clipboard", "wallpapers", "settings", "pairing"}) {
    Json counts = {{"feature", feature}, {"zoomIn_success_count", 3}, {"mute_success_count", 3}};
    EXPECT_EQ(EventAllowlist::sanitize("operation_summary", counts, all), std::nullopt) << feature;
  }
}

// The crash holds only what the sanitizer needs, and the check before it confirms that the crash
// passes on its own. With diagnostics, the allowlist returns exactly what CrashSanitizer::sanitize
// returns. Without diagnostics, or with a non-fatal level, nothing is returned.
TEST(EventAllowlist, CrashReportsGoToTheSanitiserOnlyWithDiagnostics) {
  const Json crash = {
      {"$exception_level", "fatal"},
      {"$exception_list",
       {{{"type", "SIGSEGV"},
         {"mechanism", {{"type", "signal"}}},
         {"stacktrace", {{"frames", {{{"instruction_addr", "0x10"}, {"image_addr", "0x1000"}}}}}}}}},
      {"$debug_images",
       {{{"code_file", "/opt/Vemora"},
         {"image_addr", "0x1000"},
         {"image_size", 4096},
         {"debug_id", "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"},
         {"arch", "x86_64"}}}},
  };
  ASSERT_TRUE(CrashSanitizer::sanitize(crash));
  EXPECT_EQ(EventAllowlist::sanitize("$exception", crash, diagnosticsOnly), CrashSanitizer::sanitize(crash));
  EXPECT_EQ(EventAllowlist::sanitize("$exception", crash, usageOnly), std::nullopt);
  EXPECT_EQ(EventAllowlist::sanitize("$exception", {{"$exception_level", "error"}}, all), std::nullopt);
}

// These counts fix the sizes of the closed value lists and the number of schema events. Adding or
// removing an allowed value or event changes them, so they must be updated together.
TEST(EventAllowlist, TheClosedListsComeFromTheEnumerations) {
  EXPECT_EQ(EventAllowlist::values().at("error_code").size(), 51u);
  EXPECT_EQ(EventAllowlist::values().at("error_reason").size(), 12u);
  EXPECT_EQ(EventAllowlist::values().at("error_type").size(), 6u);
  EXPECT_EQ(EventAllowlist::values().at("operation").size(), 27u);
  EXPECT_EQ(EventAllowlist::values().at("feature").size(), 9u);
  EXPECT_EQ(EventAllowlist::schema().size(), 10u);
}

}  // namespace
}  // namespace vemora
