/*
 * Tests CrashSanitizer by starting each case from a fresh copy of the support fixture report(),
 * changing one part, and checking whether sanitize returns a rebuilt report or std::nullopt. The
 * cases cover the limits on records, images, frames and serialised size, the checks on each image,
 * how frames are matched to images, how exception types are replaced, where versions are read
 * from, address parsing through address, and the timing check in eligibleReport. Because every
 * case copies report() again, a change made in one case never reaches the next.
 */
#include "Telemetry/CrashSanitizer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/CrashReports.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using namespace test::crash_reports;

// EXPECT_EQ compares the whole object, so any key the sanitizer added beyond these, or failed to
// drop, would fail the test. The fixture's library image and its frames are absent from the
// output, which leaves only the app image and its one frame.
TEST(CrashSanitizer, RebuildsAReportFromItsOwnImagesAndFramesOnly) {
  auto sanitized = CrashSanitizer::sanitize(report());
  ASSERT_TRUE(sanitized);
  const Json expected = {
      {"$exception_level", "fatal"},
      {"$exception_list",
       {{{"type", "EXC_BAD_ACCESS"},
         {"mechanism", {{"type", "mach_exception"}, {"handled", false}, {"synthetic", false}}},
         {"stacktrace",
          {{"type", "raw"},
           {"frames",
            {{{"instruction_addr", "0x100001234"},
              {"image_addr", "0x100000000"},
              {"platform", "apple"},
              {"in_app", true}}}}}}}}},
      {"$debug_images",
       {{{"type", "macho"},
         {"code_file", "Vemora"},
         {"image_addr", "0x100000000"},
         {"image_vmaddr", "0x100000000"},
         {"image_size", 655360},
         {"debug_id", "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"},
         {"arch", "arm64"}}}},
      {"app_version", "1.4.2"},
      {"os_version", "14.4.1"},
  };
  // dump(2) prints the sanitized report indented, so a failure shows the full difference.
  EXPECT_EQ(*sanitized, expected) << sanitized->dump(2);
}

TEST(CrashSanitizer, ReportsThatMayNotBeSentAtAll) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // Each copy of the fixture's first exception record is valid on its own. A list of 65 is
  // therefore rejected only because of the record count, while the boundary check below passes
  // with 64.
  auto records = [](std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(report()["$exception_list"][0]);
    return list;
  };
  const Case cases[] = {
      {"empty", [](Json& r) { r = Json::object(); }},
      {"level error", [](Json& r) { r["$exception_level"] = "error"; }},
      {"no level", [](Json& r) { r.erase("$exception_level"); }},
      {"65 exception records", [&](Json& r) { r["$exception_list"] = records(65); }},
      {"1025 debug images",
       [](Json& r) {
         // The fixture already holds two images, as the size check on atTheLimits shows after it
         // adds 1022. Adding 1023 therefore gives 1025 images, one over the 1024 that pass.
         for (int i = 0; i < 1023; ++i) r["$debug_images"].push_back(libraryImage());
       }},
      {"an exception record that is no object", [](Json& r) { r["$exception_list"].push_back("text"); }},
      {"images not a list", [](Json& r) { r["$debug_images"] = appImage(); }},
      {"no image of our own", [](Json& r) { r["$debug_images"] = {libraryImage()}; }},
      {"no frame in our images",
       [](Json& r) { r["$exception_list"][0]["stacktrace"]["frames"] = {frame("0x7ff800001234", libraryAddress)}; }},
      {"larger than 256000 bytes serialised",
       [&](Json& r) {
         // Two records of 4096 app frames each stay inside the per-record frame limit, since 4096
         // frames are kept in the frame-limit test. This case is therefore rejected only because
         // of its serialised size.
         Json frames = Json::array();
         for (int i = 0; i < 4096; ++i) frames.push_back(frame("0x100001234", appAddress));
         Json list = Json::array();
         for (int i = 0; i < 2; ++i) list.push_back(exceptionRecord("SIGSEGV", {{"type", "signal"}}, frames));
         r["$exception_list"] = list;
       }},
  };
  for (const auto& c : cases) {
    Json changed = report();
    c.change(changed);
    EXPECT_EQ(CrashSanitizer::sanitize(changed), std::nullopt) << c.name;
  }
  // Both upper limits are hit at once, 64 records and 1024 images, and the report must still pass.
  Json atTheLimits = report();
  atTheLimits["$exception_list"] = records(64);
  for (int i = 0; i < 1022; ++i) atTheLimits["$debug_images"].push_back(libraryImage());
  ASSERT_EQ(atTheLimits["$debug_images"].size(), 1024u);
  EXPECT_TRUE(CrashSanitizer::sanitize(atTheLimits));
}

// One app frame plus 4096 library frames makes 4097 frames, so the appended record is dropped and
// only the fixture's EXC_BAD_ACCESS record is left. Removing one frame leaves 4096, and both
// records survive.
TEST(CrashSanitizer, ARecordOverTheFrameLimitIsDroppedAlone) {
  // Frames in a system library count towards the limit but are not kept, so
  // the result stays small.
  Json frames = {frame("0x100001234", appAddress)};
  for (int i = 1; i < 4097; ++i) frames.push_back(frame("0x7ff800001234", libraryAddress));
  Json input = report();
  input["$exception_list"].push_back(exceptionRecord("SIGABRT", {{"type", "signal"}}, frames));
  auto sanitized = CrashSanitizer::sanitize(input);
  ASSERT_TRUE(sanitized);
  ASSERT_EQ((*sanitized)["$exception_list"].size(), 1u);
  EXPECT_EQ((*sanitized)["$exception_list"][0]["type"], "EXC_BAD_ACCESS");

  frames.erase(frames.size() - 1);
  input["$exception_list"][1] = exceptionRecord("SIGABRT", {{"type", "signal"}}, frames);
  sanitized = CrashSanitizer::sanitize(input);
  ASSERT_TRUE(sanitized);
  EXPECT_EQ((*sanitized)["$exception_list"].size(), 2u);
}

// Each case edits only the app image. The fixture's other image is a library image that is never
// kept, so losing the app image leaves no image of the app's own and rejects the whole report.
// survives therefore also tells whether the image was kept. The cases show the rules an image must
// meet. code_file must name the app by its last path part, and a .debug.dylib suffix or a trailing
// slash is allowed. image_size must be an integer from 1 to 2^40 - 1. image_vmaddr may be missing,
// but if present it must be an address string. debug_id must be a hyphenated UUID. arch must come
// from a closed list.
TEST(CrashSanitizer, ImagesAreDroppedAtTheirFirstFlaw) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool survives;
  };
  const Case cases[] = {
      {"file name alone", [](Json& i) { i["code_file"] = "VemoraHostMenuApp"; }, true},
      {"debug library", [](Json& i) { i["code_file"] = "/x/Vemora.debug.dylib"; }, true},
      {"trailing slash", [](Json& i) { i["code_file"] = "/x/Vemora/"; }, true},
      {"other module", [](Json& i) { i["code_file"] = "/x/VemoraHelper"; }, false},
      {"module as a directory", [](Json& i) { i["code_file"] = "/x/Vemora/lib.dylib"; }, false},
      {"file not text", [](Json& i) { i["code_file"] = 1; }, false},
      {"size 1", [](Json& i) { i["image_size"] = 1; }, true},
      {"size 2^40 - 1", [](Json& i) { i["image_size"] = 1099511627775; }, true},
      {"size 0", [](Json& i) { i["image_size"] = 0; }, false},
      {"size 2^40", [](Json& i) { i["image_size"] = 1099511627776; }, false},
      {"negative size", [](Json& i) { i["image_size"] = -5; }, false},
      {"size with a fraction", [](Json& i) { i["image_size"] = 4096.5; }, false},
      {"size as text", [](Json& i) { i["image_size"] = "4096"; }, false},
      {"size as a Boolean", [](Json& i) { i["image_size"] = true; }, false},
      {"vm address not an address", [](Json& i) { i["image_vmaddr"] = 4294967296; }, false},
      {"no vm address", [](Json& i) { i.erase("image_vmaddr"); }, true},
      {"debug id not a UUID", [](Json& i) { i["debug_id"] = "a1b2c3d4e5f647118899aabbccddeeff"; }, false},
      {"unknown architecture", [](Json& i) { i["arch"] = "i386"; }, false},
      {"x86_64h", [](Json& i) { i["arch"] = "x86_64h"; }, true},
      {"no image address", [](Json& i) { i.erase("image_addr"); }, false},
  };
  for (const auto& c : cases) {
    Json input = report();
    c.change(input["$debug_images"][0]);
    auto sanitized = CrashSanitizer::sanitize(input);
    EXPECT_EQ(sanitized.has_value(), c.survives) << c.name;
  }
}

// Frames are matched on the numeric value of image_addr, so "0x00100000000" finds the app image.
// Frames are skipped when their address fails to parse: a trailing space, no 0x prefix, or 17 hex
// digits. "0x0" is kept.
TEST(CrashSanitizer, FramesMatchImagesByAddressValueAndOthersAreSkipped) {
  Json input = report();
  input["$exception_list"][0]["stacktrace"]["frames"] = {
      frame("0x100000010", "0x100000000"),
      frame("0x100000020", "0x00100000000"),
      frame("0x100000030", "0x100000000 "),
      frame("100000040", appAddress),
      frame("0x00000000000000001", appAddress),
      frame("0x0", appAddress),
      "not a frame object",
  };
  // An array holding a non-object is not an array of frames.
  EXPECT_EQ(CrashSanitizer::sanitize(input), std::nullopt);
  // Removing the string at index 6 leaves an array that holds only objects, so the report is
  // accepted again.
  input["$exception_list"][0]["stacktrace"]["frames"].erase(6);
  auto sanitized = CrashSanitizer::sanitize(input);
  ASSERT_TRUE(sanitized);
  std::vector<std::string> kept;
  for (const Json& f : (*sanitized)["$exception_list"][0]["stacktrace"]["frames"])
    kept.push_back(f["instruction_addr"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"0x100000010", "0x100000020", "0x0"}));
}

// A type outside the allowed list is replaced by a kind that depends on the mechanism. With an
// nsexception mechanism it becomes NSException, even when the type is null. Otherwise it becomes
// NativeCrash. The mechanism type is kept only as one of the known strings, and anything else
// becomes "unknown". A mechanism that is a bare string rather than an object, as in the case with
// type 42, also gives "unknown".
TEST(CrashSanitizer, ExceptionTypesOutsideTheListAreReplacedByKind) {
  struct Case {
    Json type;
    Json mechanism;
    std::string expectedType;
    std::string expectedMechanism;
  };
  const Case cases[] = {
      {"EXC_BAD_ACCESS", {{"type", "mach_exception"}}, "EXC_BAD_ACCESS", "mach_exception"},
      {"Fatal error", {{"type", "signal"}}, "Fatal error", "signal"},
      {"NSInvalidArgumentException: secret", {{"type", "nsexception"}}, "NSException", "nsexception"},
      {"MyAppError", {{"type", "signal"}}, "NativeCrash", "signal"},
      {"MyAppError", nullptr, "NativeCrash", "unknown"},
      {"MyAppError", {{"type", "custom"}}, "NativeCrash", "unknown"},
      {"MyAppError", {{"type", 3}}, "NativeCrash", "unknown"},
      {42, "nsexception", "NativeCrash", "unknown"},
      {nullptr, {{"type", "nsexception"}}, "NSException", "nsexception"},
  };
  for (const auto& c : cases) {
    Json input = report();
    Json& record = input["$exception_list"][0];
    record["type"] = c.type;
    record["mechanism"] = c.mechanism;
    auto sanitized = CrashSanitizer::sanitize(input);
    ASSERT_TRUE(sanitized) << c.type;
    const Json& rebuilt = (*sanitized)["$exception_list"][0];
    EXPECT_EQ(rebuilt["type"], c.expectedType) << c.type;
    EXPECT_EQ(rebuilt["mechanism"]["type"], c.expectedMechanism) << c.type;
  }
}

// The plain key is read first, and the dollar key is used only when the plain key is absent. A
// plain key that is present but fails validation gives "unknown". Erasing "$os_version" alone
// makes os_version "unknown", so the fixture's OS version comes from the dollar key.
TEST(CrashSanitizer, VersionsComeFromThePlainKeyFirstAndAreValidated) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string appVersion;
    std::string osVersion;
  };
  const Case cases[] = {
      {"as given", [](Json&) {}, "1.4.2", "14.4.1"},
      {"dollar key only as fallback",
       [](Json& r) {
         r.erase("app_version");
         r["$app_version"] = "2.0";
       },
       "2.0", "14.4.1"},
      {"a present plain key wins even when it is not text",
       [](Json& r) {
         r["app_version"] = 1.4;
         r["$app_version"] = "2.0";
       },
       "unknown", "14.4.1"},
      {"free text", [](Json& r) { r["os_version"] = "macOS 14.4.1 (23E224)"; }, "1.4.2", "unknown"},
      {"neither key",
       [](Json& r) {
         r.erase("app_version");
         r.erase("$os_version");
       },
       "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    Json input = report();
    c.change(input);
    auto sanitized = CrashSanitizer::sanitize(input);
    ASSERT_TRUE(sanitized) << c.name;
    EXPECT_EQ((*sanitized)["app_version"], c.appVersion) << c.name;
    EXPECT_EQ((*sanitized)["os_version"], c.osVersion) << c.name;
  }
}

// address accepts only a lowercase 0x prefix followed by 1 to 16 hex digits, in either letter
// case. It returns the value in lowercase with leading zeros removed, so "0x0000" becomes "0x0". A
// 17-digit string is rejected even when its value is small, and so are non-strings, surrounding
// whitespace and a bare "0x".
TEST(CrashSanitizer, AddressesAreNormalised) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {"0x0001AB", "0x1ab"},
      {"0x0", "0x0"},
      {"0x0000", "0x0"},
      {"0xFFFFFFFFFFFFFFFF", "0xffffffffffffffff"},
      {"0x00000000000000001", std::nullopt},
      {"0x", std::nullopt},
      {"0X1A", std::nullopt},
      {"1A", std::nullopt},
      {"0x1G", std::nullopt},
      {"0x1a\n", std::nullopt},
      {" 0x1a", std::nullopt},
      {26, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(CrashSanitizer::address(value), expected) << value;
}

// Eligibility needs a crash time at or after crashEnabledAt, diagnostics turned on, a decision
// that is not declined, and a crashEnabledAt that is set. handMade keeps the diagnostics choices
// but sets the decision to declined, which shows that the decision is checked on its own.
TEST(CrashSanitizer, OnlyCrashesAfterDiagnosticsWereSwitchedOnAreEligible) {
  const auto switchedOn = std::chrono::system_clock::now();
  ReportPreferences diagnostics = ReportPreferences().applying({false, true}, switchedOn);
  ReportPreferences usageOnly = ReportPreferences().applying({true, false}, switchedOn);
  ReportPreferences declined = ReportPreferences().applying(ReportChoices::none(), switchedOn);
  ReportPreferences handMade = diagnostics;
  handMade.decision = ReportDecision::declined;

  // A crash at exactly the switch-on time counts as eligible.
  EXPECT_TRUE(CrashSanitizer::eligibleReport(report(), switchedOn, diagnostics));
  EXPECT_TRUE(CrashSanitizer::eligibleReport(report(), switchedOn + 1s, diagnostics));
  EXPECT_FALSE(CrashSanitizer::eligibleReport(report(), switchedOn - 1s, diagnostics));
  EXPECT_FALSE(CrashSanitizer::eligibleReport(report(), switchedOn + 1s, usageOnly));
  EXPECT_FALSE(CrashSanitizer::eligibleReport(report(), switchedOn + 1s, declined));
  EXPECT_FALSE(CrashSanitizer::eligibleReport(report(), switchedOn + 1s, handMade));
  ReportPreferences noTime = diagnostics;
  noTime.crashEnabledAt.reset();
  EXPECT_FALSE(CrashSanitizer::eligibleReport(report(), switchedOn + 1s, noTime));
}

}  // namespace
}  // namespace vemora
