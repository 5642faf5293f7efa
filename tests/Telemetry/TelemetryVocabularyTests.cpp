/*
 * Pins the telemetry vocabulary: for every enumeration, its case count, order, raw names and exact
 * parsing; which feature owns each operation; which error codes count as refusals; how host report
 * operations and failures translate into telemetry ones; and how a peer's free-text description is
 * read as a platform. The tests lean on one shared contract. allCases lists cases in declaration
 * order with underlying values 0 to n-1, rawValue gives each case its name, and fromRawValue
 * parses only an exact name. Several checks compare underlying integers across host and telemetry
 * enumerations, so reordering cases in either one breaks them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/Reports/HostReportErrorCode.hpp"
#include "MacHostCore/Reports/HostReportOperation.hpp"
#include "Telemetry/TelemetryFailure.hpp"
#include "Telemetry/TelemetryOperation.hpp"
#include "Telemetry/TelemetryPlatform.hpp"
#include "Telemetry/TelemetryReportMapping.hpp"
#include "Telemetry/TelemetryValues.hpp"

namespace vemora {
namespace {

// Checks one enumeration against the shared contract: the case count and the names at both ends,
// each case's underlying value equal to its position in allCases, every raw name parsing back to
// its own case, and no two cases sharing a raw name. The ASSERT on the count returns from this
// helper only, so the calling test goes on to the next enumeration.
template <class Enum>
void expectRawValuesRoundTrip(std::size_t count, std::string_view first, std::string_view last) {
  auto cases = allCases<Enum>();
  ASSERT_EQ(cases.size(), count);
  EXPECT_EQ(rawValue(cases.front()), first);
  EXPECT_EQ(rawValue(cases.back()), last);
  std::set<std::string_view> distinct;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
    EXPECT_EQ(fromRawValue<Enum>(rawValue(cases[i])), cases[i]) << rawValue(cases[i]);
    distinct.insert(rawValue(cases[i]));
  }
  EXPECT_EQ(distinct.size(), count);
}

TEST(TelemetryVocabulary, EveryEnumerationHasItsCasesInOrderAndParsesItsOwnRawValues) {
  expectRawValuesRoundTrip<TelemetryOperation>(27, "back", "forceClose");
  expectRawValuesRoundTrip<TelemetryOperationOutcome>(3, "success", "failed");
  expectRawValuesRoundTrip<TelemetryErrorType>(6, "vemoraError", "unknown");
  expectRawValuesRoundTrip<TelemetryErrorCode>(51, "none", "secureConnectionFailed");
  expectRawValuesRoundTrip<TelemetryErrorReason>(12, "none", "forceCloseFailed");
  expectRawValuesRoundTrip<TelemetryFeature>(9, "trackpad", "pairing");
  expectRawValuesRoundTrip<ReportCategory>(3, "usage", "crashes");
  expectRawValuesRoundTrip<TelemetryPlatform>(5, "iOS", "unknown");
  // Pins the underlying values of three cases, so inserting a case before them fails here even
  // when counts and end names still match.
  EXPECT_EQ(fromRawValue<TelemetryErrorCode>("operationDenied"), static_cast<TelemetryErrorCode>(35));
  EXPECT_EQ(fromRawValue<TelemetryErrorCode>("operationFailed"), static_cast<TelemetryErrorCode>(36));
  EXPECT_EQ(fromRawValue<TelemetryOperation>("setVolume"), static_cast<TelemetryOperation>(21));
}

TEST(TelemetryVocabulary, RawValuesParseExactly) {
  // Parsing neither trims whitespace nor ignores letter case, and the empty string names no case.
  for (std::string_view text : {"Back", " back", "back ", "BACK", "", "back\n"}) {
    EXPECT_EQ(fromRawValue<TelemetryOperation>(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(fromRawValue<TelemetryOperation>("back"), TelemetryOperation::back);
  EXPECT_EQ(fromRawValue<TelemetryPlatform>("ios"), std::nullopt);
  EXPECT_EQ(fromRawValue<TelemetryFeature>("Media"), std::nullopt);
}

// Every operation must have exactly one owning feature; members gets an entry only for a feature
// that owns something, and each list comes out in allCases order.
TEST(TelemetryVocabulary, EachOperationBelongsToExactlyTheFeatureOfItsRange) {
  std::map<TelemetryFeature, std::vector<std::string_view>> members;
  for (TelemetryOperation operation : allCases<TelemetryOperation>()) {
    int owners = 0;
    for (TelemetryFeature feature : allCases<TelemetryFeature>()) {
      if (!belongs(operation, feature)) continue;
      ++owners;
      members[feature].push_back(rawValue(operation));
    }
    EXPECT_EQ(owners, 1) << rawValue(operation);
  }
  // Only browser, media and appLauncher own operations: 15 + 7 + 5 covers all 27, and the other
  // six features own none.
  EXPECT_EQ(members.size(), 3u);
  EXPECT_EQ(members[TelemetryFeature::browser].size(), 15u);
  EXPECT_EQ(members[TelemetryFeature::browser].back(), "focusOmnibox");
  EXPECT_EQ(members[TelemetryFeature::media],
            (std::vector<std::string_view>{"playPause", "nextTrack", "previousTrack", "volumeUp", "volumeDown", "mute",
                                           "setVolume"}));
  EXPECT_EQ(members[TelemetryFeature::appLauncher],
            (std::vector<std::string_view>{"list", "launch", "activate", "close", "forceClose"}));
  EXPECT_FALSE(belongs(TelemetryOperation::close, TelemetryFeature::browser));
  EXPECT_FALSE(belongs(TelemetryOperation::mute, TelemetryFeature::keyboard));
}

// Every error code, paired with each of two error types, must give an outcome other than success.
// Because the set collects a code if either type yields rejected, and the outcome has only three
// cases, every code outside the expected set must yield failed for both types.
TEST(TelemetryVocabulary, ExactlyTheRefusalCodesHaveTheRejectedOutcome) {
  std::set<std::string_view> rejected;
  for (TelemetryErrorCode code : allCases<TelemetryErrorCode>()) {
    // Type and reason play no part.
    for (TelemetryErrorType type : {TelemetryErrorType::hostError, TelemetryErrorType::unknown}) {
      TelemetryFailure failure{type, code, TelemetryErrorReason::browserCommandUnavailable};
      EXPECT_NE(failure.outcome(), TelemetryOperationOutcome::success);
      if (failure.outcome() == TelemetryOperationOutcome::rejected) rejected.insert(rawValue(code));
    }
  }
  EXPECT_EQ(rejected,
            (std::set<std::string_view>{"unsupportedHost", "blockedWhileLocked", "unsupportedLockedInputCharacter",
                                        "appLauncherNotSupported", "featureNotSupported", "operationDenied",
                                        "notSupported", "unsupported"}));
}

// Copying a failure and changing only its reason must break equality, so comparison takes the
// reason into account and not just type and code.
TEST(TelemetryVocabulary, FailuresAreEqualOnlyWhenAllThreeFieldsAre) {
  TelemetryFailure failure{TelemetryErrorType::hostError, TelemetryErrorCode::unsupported, TelemetryErrorReason::none};
  EXPECT_EQ(failure, failure);
  TelemetryFailure otherReason = failure;
  otherReason.reason = TelemetryErrorReason::unknown;
  EXPECT_NE(failure, otherReason);
}

// The application translates the host's reports by case name, so every name the
// host can report must have its telemetry case.
TEST(TelemetryVocabulary, EveryHostReportNameFindsItsTelemetryCase) {
  // Each host operation must map to a telemetry operation with the same underlying value. That
  // operation must also belong to the telemetry feature that the host operation's feature maps to.
  for (HostReportOperation operation : allHostReportOperations) {
    auto found = telemetryOperation(operation);
    ASSERT_TRUE(found) << rawValue(operation);
    EXPECT_EQ(static_cast<int>(*found), static_cast<int>(operation)) << rawValue(operation);
    EXPECT_TRUE(belongs(*found, telemetryFeature(feature(operation)))) << rawValue(operation);
  }
  // Host error codes translate by matching raw name text, and always come out as a host error with
  // no reason.
  for (HostReportErrorCode code : allHostReportErrorCodes) {
    TelemetryFailure failure = telemetryFailure(HostReportFailure::host(code));
    EXPECT_EQ(rawValue(failure.code), rawValue(code));
    EXPECT_EQ(failure.type, TelemetryErrorType::hostError);
    EXPECT_EQ(failure.reason, TelemetryErrorReason::none);
  }
  // A browser failure keeps its code, becomes a browserControlError and carries the telemetry
  // reason whose raw name equals the host reason's description. That reason sits two places later
  // in its enumeration, so a host reason at index 0 maps to index 2.
  for (auto reason :
       {HostBrowserFailureReason::noSupportedBrowserFocused, HostBrowserFailureReason::defaultBrowserUnsupported,
        HostBrowserFailureReason::browserLaunchFailed, HostBrowserFailureReason::browserCommandUnavailable}) {
    TelemetryFailure failure =
        telemetryFailure(HostReportFailure::browser(HostReportErrorCode::operationDenied, reason));
    EXPECT_EQ(failure, (TelemetryFailure{TelemetryErrorType::browserControlError, TelemetryErrorCode::operationDenied,
                                         *fromRawValue<TelemetryErrorReason>(description(reason))}));
    EXPECT_EQ(static_cast<int>(failure.reason), static_cast<int>(reason) + 2);
  }
  // An unknown host failure maps to an unknown type and code, but its reason is none rather than
  // unknown.
  EXPECT_EQ(telemetryFailure(HostReportFailure::unknown()),
            (TelemetryFailure{TelemetryErrorType::unknown, TelemetryErrorCode::unknown, TelemetryErrorReason::none}));
}

// A description names a platform only when it starts with the platform's name as a whole word,
// letter case ignored: "iOS 17.2" and "IOS" match, but "ios17", " ios" and "iPadOS 17" do not.
// "Microsoft Windows 11" counts as Windows while "microsoft windows" does not, so that longer
// prefix keeps its letter case.
TEST(TelemetryPlatform, PeerDescriptionsNameAPlatformOnlyByTheWholeWordFirst) {
  const std::pair<std::string_view, TelemetryPlatform> cases[] = {
      {"iOS 17.2", TelemetryPlatform::iOS},
      {"IOS", TelemetryPlatform::iOS},
      {"iPadOS 17", TelemetryPlatform::unknown},
      {"ios17", TelemetryPlatform::unknown},
      {" ios", TelemetryPlatform::unknown},
      {"macOS 14.4", TelemetryPlatform::macOS},
      {"MACOS", TelemetryPlatform::macOS},
      {"mac os", TelemetryPlatform::unknown},
      {"windows", TelemetryPlatform::Windows},
      {"Windows 11", TelemetryPlatform::Windows},
      {"Microsoft Windows 11", TelemetryPlatform::Windows},
      {"microsoft windows", TelemetryPlatform::unknown},
      {"android 14", TelemetryPlatform::Android},
      {"Android", TelemetryPlatform::Android},
      {"", TelemetryPlatform::unknown},
      {"\xC4\xB0OS 17", TelemetryPlatform::unknown},  // a dotted capital I is not an i
  };
  for (const auto& [description, expected] : cases) {
    EXPECT_EQ(telemetryPlatform(description), expected) << '"' << description << '"';
  }
}

}  // namespace
}  // namespace vemora
