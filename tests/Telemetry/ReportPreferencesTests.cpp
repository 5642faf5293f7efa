/*
 * Tests how ReportPreferences is stored as compact JSON, read back and updated. The stored and
 * decode helpers go between the object and parsed JSON through encoded and decoded, the same path
 * real stored bytes take. validStoredForm gives a well-formed object, and each failure case
 * damages it in one way. Times are stored as seconds, with fraction, since a fixed reference
 * instant, and they must read back to exactly someInstant. The last tests pin down which
 * categories an accepted decision allows and how applying choices keeps or restarts each enable
 * time.
 */
#include "Telemetry/ReportPreferences.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Time = ReportPreferences::Time;

// 2024-03-01 12:00:00.25 UTC
const Time someInstant = std::chrono::sys_days{std::chrono::year(2024) / 3 / 1} + 12h + 250ms;
// someInstant as seconds since the stored form's reference instant. The .25 carries the 250 ms, so
// reading and writing must keep sub-second precision in both directions.
constexpr double someInstantSinceReference = 730987200.25;

// Parses the encoded bytes so tests can inspect single keys; nlohmann's parse throws if the
// encoding is not valid JSON, which fails the test.
Json stored(const ReportPreferences& preferences) {
  Bytes bytes = preferences.encoded();
  return Json::parse(bytes.begin(), bytes.end());
}

// Serialises the object to text and hands it to decoded, so hand-made JSON takes the same route as
// bytes read from storage.
std::optional<ReportPreferences> decode(const Json& object) {
  return ReportPreferences::decoded(bytesOf(object.dump()));
}

// usageEnabledAt sits 60 s before the decision time, so the read test can tell the two times
// apart. A lower-case revision checks that stored revisions are read regardless of case.
Json validStoredForm() {
  return {{"decision", "accepted"},
          {"choices", {{"usage", true}, {"diagnostics", false}}},
          {"noticeVersion", 3},
          {"decisionTime", someInstantSinceReference},
          {"usageEnabledAt", someInstantSinceReference - 60},
          {"revision", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}};
}

// The second field, diagnostics, alone decides crashes(): {false, true} reports crashes and {true,
// false} does not. Swapping the fields must give unequal values.
TEST(ReportChoices, DerivedMembers) {
  EXPECT_TRUE(ReportChoices::all().anyEnabled());
  EXPECT_FALSE(ReportChoices::none().anyEnabled());
  EXPECT_TRUE((ReportChoices{false, true}.crashes()));
  EXPECT_FALSE((ReportChoices{true, false}.crashes()));
  EXPECT_NE((ReportChoices{true, false}), (ReportChoices{false, true}));
}

// Two default values must differ in revision, so a revision is generated per object and not
// shared. The default encoding has exactly four keys: no time key is written while no time is set.
TEST(ReportPreferences, DefaultsEncodeWithoutTimesAndEachHasItsOwnRevision) {
  ReportPreferences first;
  ReportPreferences second;
  EXPECT_NE(first.revision, second.revision);
  Json object = stored(first);
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object["decision"], "notDecided");
  EXPECT_EQ(object["choices"], Json({{"usage", false}, {"diagnostics", false}}));
  EXPECT_EQ(object["noticeVersion"], 3);
  EXPECT_EQ(object["revision"], first.revision.uuidString());
  const std::string text = object["revision"];
  // The revision is written in upper-case hex, so no lower-case a to f may appear anywhere in it.
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
  // Compact: no white space anywhere.
  Bytes bytes = first.encoded();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(' '), std::string::npos);
}

TEST(ReportPreferences, TheStoredFormRoundTripsWithDatesSinceTwoThousandOne) {
  // Applying all choices from the undecided default stamps both decisionTime and crashEnabledAt
  // with the given instant.
  ReportPreferences preferences = ReportPreferences().applying(ReportChoices::all(), someInstant);
  Json object = stored(preferences);
  EXPECT_DOUBLE_EQ(object["decisionTime"].get<double>(), someInstantSinceReference);
  EXPECT_DOUBLE_EQ(object["crashEnabledAt"].get<double>(), someInstantSinceReference);

  auto decoded = ReportPreferences::decoded(preferences.encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, preferences);
  // Identical bytes after a round trip mean the encoding is deterministic in key order and number
  // formatting, not just equal in meaning.
  EXPECT_EQ(decoded->encoded(), preferences.encoded());
}

TEST(ReportPreferences, ReadsHandMadeStoredForms) {
  auto decoded = decode(validStoredForm());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->decision, ReportDecision::accepted);
  EXPECT_EQ(decoded->choices, (ReportChoices{true, false}));
  EXPECT_EQ(decoded->decisionTime, someInstant);
  EXPECT_EQ(decoded->usageEnabledAt, someInstant - 60s);
  EXPECT_EQ(decoded->crashEnabledAt, std::nullopt);
  // The lower-case revision in storage comes back upper-case.
  EXPECT_EQ(decoded->revision.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

  // Null times read as absent, an unknown top-level key and an unknown choice key are ignored, and
  // a notice version other than the default 3 is kept as read.
  Json withNullAndExtras = validStoredForm();
  withNullAndExtras["decisionTime"] = nullptr;
  withNullAndExtras["crashEnabledAt"] = nullptr;
  withNullAndExtras["futureKey"] = {1, 2};
  withNullAndExtras["choices"]["crashes"] = "ignored";
  withNullAndExtras["noticeVersion"] = 7;
  auto lenient = decode(withNullAndExtras);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->decisionTime, std::nullopt);
  EXPECT_EQ(lenient->noticeVersion, 7);
  // Re-encoding drops null times and unknown keys instead of writing them back.
  Json reencoded = stored(*lenient);
  EXPECT_FALSE(reencoded.contains("decisionTime"));
  EXPECT_FALSE(reencoded.contains("crashEnabledAt"));
  EXPECT_FALSE(reencoded.contains("futureKey"));
}

// Each case breaks one thing in an otherwise valid form, and any one of them must make decoded
// return no value at all, never a partly filled one.
TEST(ReportPreferences, AnyFlawFailsTheWholeDecode) {
  struct Case {
    const char* name;
    std::function<void(Json&)> damage;
  };
  const Case cases[] = {
      {"no revision", [](Json& j) { j.erase("revision"); }},
      {"no decision", [](Json& j) { j.erase("decision"); }},
      {"no choices", [](Json& j) { j.erase("choices"); }},
      {"no notice version", [](Json& j) { j.erase("noticeVersion"); }},
      {"choices without diagnostics", [](Json& j) { j["choices"].erase("diagnostics"); }},
      {"choices as a list",
       [](Json& j) {
         j["choices"] = {true, true};
       }},
      {"usage as a number", [](Json& j) { j["choices"]["usage"] = 1; }},
      {"unknown decision", [](Json& j) { j["decision"] = "Accepted"; }},
      {"decision as a number", [](Json& j) { j["decision"] = 1; }},
      {"revision not a UUID", [](Json& j) { j["revision"] = "E621E1F8C36C495A93FC0C247A3E6E5F"; }},
      {"revision with a bad digit", [](Json& j) { j["revision"] = "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"; }},
      {"notice version as text", [](Json& j) { j["noticeVersion"] = "3"; }},
      {"notice version with a fraction", [](Json& j) { j["noticeVersion"] = 3.5; }},
      {"notice version beyond 64 bits", [](Json& j) { j["noticeVersion"] = 18446744073709551615u; }},
      {"date as text", [](Json& j) { j["decisionTime"] = "2024-03-01"; }},
      {"date as a Boolean", [](Json& j) { j["usageEnabledAt"] = true; }},
      {"date beyond any clock", [](Json& j) { j["crashEnabledAt"] = 1e300; }},
      {"an unknown key nested more than 8 levels deep",
       [](Json& j) { j["futureKey"] = Json::parse("[[[[[[[[1]]]]]]]]"); }},
  };
  // Guards the cases: the undamaged form must decode, so each failure below comes from its damage
  // alone.
  ASSERT_TRUE(decode(validStoredForm()));
  for (const auto& c : cases) {
    Json object = validStoredForm();
    c.damage(object);
    EXPECT_EQ(decode(object), std::nullopt) << c.name;
  }
  // An empty input, a top level that is not an object, and truncated JSON are each rejected as
  // well.
  for (std::string_view text : {"", "[]", "null", "{", "\"accepted\""}) {
    EXPECT_EQ(ReportPreferences::decoded(bytesOf(text)), std::nullopt) << text;
  }
}

// Crosses every decision with four choice sets. Only an accepted decision passes choices through,
// and crashes is allowed exactly when diagnostics is, whatever the decision.
TEST(ReportPreferences, OnlyAnAcceptedDecisionAllowsAnythingAndCrashesFollowDiagnostics) {
  for (auto decision : allCases<ReportDecision>()) {
    for (auto choices :
         {ReportChoices::none(), ReportChoices::all(), ReportChoices{true, false}, ReportChoices{false, true}}) {
      ReportPreferences preferences;
      preferences.decision = decision;
      preferences.choices = choices;
      const bool accepted = decision == ReportDecision::accepted;
      EXPECT_EQ(preferences.allows(ReportCategory::usage), accepted && choices.usage);
      EXPECT_EQ(preferences.allows(ReportCategory::diagnostics), accepted && choices.diagnostics);
      EXPECT_EQ(preferences.allows(ReportCategory::crashes), preferences.allows(ReportCategory::diagnostics));
    }
  }
}

// In every case here, applying gives accepted when any choice is on and declined when none is. It
// stamps decisionTime, sets noticeVersion to 3 and issues a new revision. An enable time is kept
// only when that category was already allowed before. Otherwise it becomes the new instant, or
// stays absent when the category is off.
TEST(ReportPreferences, ApplyingADecision) {
  const Time earlier = someInstant - 1h;
  ReportPreferences usageOnly = ReportPreferences().applying({true, false}, earlier);

  struct Case {
    const char* name;
    ReportPreferences before;
    ReportChoices choices;
    ReportDecision decision;
    std::optional<Time> usageEnabledAt;
    std::optional<Time> crashEnabledAt;
  };
  // Usage is on in the choices but the decision is declined, so usage was not allowed, and turning
  // it on must restart its time.
  ReportPreferences declinedWithUsageOn = usageOnly;
  declinedWithUsageOn.decision = ReportDecision::declined;
  const Case cases[] = {
      {"none from undecided", ReportPreferences(), ReportChoices::none(), ReportDecision::declined, std::nullopt,
       std::nullopt},
      {"all after usage only keeps the usage time", usageOnly, ReportChoices::all(), ReportDecision::accepted, earlier,
       someInstant},
      {"the same choices again keep their time",
       usageOnly,
       {true, false},
       ReportDecision::accepted,
       earlier,
       std::nullopt},
      {"usage off then on starts anew",
       usageOnly.applying(ReportChoices::none(), earlier),
       {true, false},
       ReportDecision::accepted,
       someInstant,
       std::nullopt},
      {"declined choices never count as allowed",
       declinedWithUsageOn,
       {true, false},
       ReportDecision::accepted,
       someInstant,
       std::nullopt},
      {"diagnostics alone", ReportPreferences(), {false, true}, ReportDecision::accepted, std::nullopt, someInstant},
  };
  for (const auto& c : cases) {
    ReportPreferences after = c.before.applying(c.choices, someInstant);
    EXPECT_EQ(after.decision, c.decision) << c.name;
    EXPECT_EQ(after.choices, c.choices) << c.name;
    EXPECT_EQ(after.noticeVersion, 3) << c.name;
    EXPECT_EQ(after.decisionTime, someInstant) << c.name;
    EXPECT_EQ(after.usageEnabledAt, c.usageEnabledAt) << c.name;
    EXPECT_EQ(after.crashEnabledAt, c.crashEnabledAt) << c.name;
    // Even when the choices match what was there before, the revision changes.
    EXPECT_NE(after.revision, c.before.revision) << c.name;
  }
}

}  // namespace
}  // namespace vemora
