/*
 * Drives the whole Telemetry controller against a local ingestion server. Settings live in a
 * temporary defaults domain, the queue in a temporary data folder, and sleeps run on a manually
 * advanced timeline. Each test builds a controller from setup(), applies consent through
 * applyCompanionConsent with a check from Consent, records events or operations, then flushes and
 * waits for the server to see them. The tests cover when nothing may be sent or stored, epochs and
 * tickets that go stale with each new consent revision, counters and their flush timer, once-only
 * events, queue purging, and consent checks run outside the controller's lock.
 */
#include "Telemetry/Telemetry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "MacHostCore/HostConfiguration.hpp"
#include "Telemetry/EventAllowlist.hpp"
#include "Telemetry/OperatingSystemVersion.hpp"
#include "support/ConsentChoices.hpp"
#include "support/IngestionServer.hpp"
#include "support/ManualTimeline.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::IngestionServer;

using test::diagnosticsOnly;
using test::quietPeriod;
using test::usageOnly;

// The phone's consent as the runtime hands it over: a check that stays true
// until the consent is replaced.
class Consent {
 public:
  // Each check captures the same shared flag, so end() and resume() reach checks handed out
  // earlier, even after the Consent object is gone.
  std::function<bool()> check() const {
    return [current = current_] { return current->load(); };
  }
  void end() { current_->store(false); }
  void resume() { current_->store(true); }

 private:
  // Starts true: a fresh consent is current until end() is called.
  std::shared_ptr<std::atomic<bool>> current_ = std::make_shared<std::atomic<bool>>(true);
};

// Fixed failures; tests below expect blockedWhileLocked to be counted as rejected and timedOut as
// failed.
const TelemetryFailure timedOut{TelemetryErrorType::hostError, TelemetryErrorCode::timedOut,
                                TelemetryErrorReason::none};
const TelemetryFailure blockedWhileLocked{TelemetryErrorType::hostError, TelemetryErrorCode::blockedWhileLocked,
                                          TelemetryErrorReason::none};

// Matches a server-side event by its event name; an event without one compares as empty and never
// matches.
auto named(const std::string& name) {
  return [name](const Json& event) { return event.value("event", "") == name; };
}

class TelemetryControllerTest : public testing::Test {
 protected:
  // Each controller made in one test shares these defaults, the server's deployment, the data
  // folder and the timeline. State persisted by one controller is therefore seen by the next.
  Telemetry::Setup setup() const {
    return {.defaults = defaults_,
            .deployment = server_.deployment(),
            .dataFolder = data_.path(),
            .sleep = timeline_.sleepFunction()};
  }
  std::unique_ptr<Telemetry> make(Telemetry::Setup setup) const {
    return std::make_unique<Telemetry>(std::move(setup));
  }
  std::unique_ptr<Telemetry> make() const { return make(setup()); }

  // The client's queue sits in a folder named after the project key inside the data folder.
  std::filesystem::path queueFolder() const { return data_.path() / IngestionServer::projectKey; }
  // Writes one queued feature_opened event, as an earlier run would leave it. The next set-up then
  // shows whether it deletes the queue or uploads it.
  void leaveAQueueBehind() const {
    std::filesystem::create_directories(queueFolder());
    std::ofstream(queueFolder() / "queue.jsonl")
        << R"({"event":"feature_opened","properties":{"feature":"wallpapers"},"timestamp":"2024-05-01T12:00:00.000Z","distinct_id":"x"})"
        << "\n";
  }
  // Filters everything the server received down to events with this name, in arrival order.
  std::vector<Json> eventsNamed(const std::string& name) const {
    std::vector<Json> found;
    for (const Json& event : server_.events()) {
      if (named(name)(event)) found.push_back(event);
    }
    return found;
  }

  // The flush timer's and the client's time, moved by the test.
  test::ManualTimeline timeline_;
  test::TemporaryDirectory settings_;
  test::TemporaryDirectory data_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::open(settings_.path(), std::nullopt);
  IngestionServer server_;
  Consent consent_;
};

// isTestProcess must match variables exactly. The disabled flag alone marks a test process. The
// preview variable counts only as "1", the test configuration path whenever present, even empty,
// and UI_TEST_HOSTS only as "1". MARKETING_X counts whenever present, but only with that exact
// case. The UI-test permissions option counts only as exactly "1", with no trailing space.
TEST(TelemetryTestProcess, TheEnvironmentConditionsAreReadExactly) {
  struct Case {
    Telemetry::Environment environment;
    bool disabled;
    bool isTestProcess;
  };
  const Case cases[] = {
      {{}, false, false},
      {{}, true, true},
      {{{"XCODE_RUNNING_FOR_PREVIEWS", "1"}}, false, true},
      {{{"XCODE_RUNNING_FOR_PREVIEWS", "0"}}, false, false},
      {{{"XCTestConfigurationFilePath", ""}}, false, true},
      {{{"UI_TEST_HOSTS", "1"}}, false, true},
      {{{"UI_TEST_HOSTS", "true"}}, false, false},
      {{{"MARKETING_X", ""}}, false, true},
      {{{"marketing_x", "1"}}, false, false},
      {{{"WENDREL_HOST_UI_TEST_PERMISSIONS", "1"}}, false, true},
      {{{"WENDREL_HOST_UI_TEST_PERMISSIONS", "1 "}}, false, false},
      {{{"WENDREL_HOST_UI_TEST_PERMISSIONS", "0"}}, false, false},
  };
  for (const Case& c : cases) {
    std::string description = c.disabled ? "disabled " : "";
    // Names the flag and every variable of the case, so a failure shows which environment broke.
    for (const auto& [name, value] : c.environment) description += name + "=" + value;
    EXPECT_EQ(Telemetry::isTestProcess(c.disabled, c.environment), c.isTestProcess) << description;
  }
}

// Only tokens with the deployment prefix and 20 to 100 letters after it configure the client, and
// no token at all uses the deployment's key. A wrongly formed token, a hyphen or another prefix
// leaves the controller unconfigured instead of falling back to the deployment's key.
TEST_F(TelemetryControllerTest, ProjectTokensOfAnotherFormAreRefusedAndNeverReplacedByTheDeploymentKey) {
  const std::string prefix = IngestionServer::projectKeyPrefix;
  struct Case {
    std::optional<std::string> token;
    bool configured;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {prefix + std::string(20, 'a'), true},
      {prefix + std::string(100, 'Z'), true},
      {prefix + std::string(19, 'a'), false},
      {prefix + std::string(101, 'a'), false},
      {prefix + "abcdefghij-klmnopqrstu", false},
      {"xyz_" + std::string(44, 'a'), false},
  };
  for (const Case& c : cases) {
    Telemetry::Setup options = setup();
    options.projectToken = c.token;
    EXPECT_EQ(make(std::move(options))->configured(), c.configured) << c.token.value_or("(none)");
  }
}

// Each change leaves the controller unable to send. It still takes the consent, so the decision
// reads accepted, but it opens no epoch and issues no ticket.
TEST_F(TelemetryControllerTest, WithoutAValidKeyOrUnderTheUiTestOptionNothingIsSentOrStored) {
  struct Case {
    const char* name;
    std::function<void(Telemetry::Setup&)> change;
  };
  const Case cases[] = {
      {"no deployment setting", [](Telemetry::Setup& s) { s.deployment.reset(); }},
      {"a token of another form", [](Telemetry::Setup& s) { s.projectToken = "tst_short"; }},
      {"the UI-test permissions option",
       [](Telemetry::Setup& s) {
         s.environment = {{"WENDREL_HOST_UI_TEST_PERMISSIONS", "1"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry::Setup options = setup();
    c.change(options);
    auto telemetry = make(std::move(options));
    telemetry->applyCompanionConsent(ReportChoices::all(), consent_.check());
    telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::media));
    telemetry->operation(TelemetryFeature::media, TelemetryOperation::playPause, timedOut);
    telemetry->flush();
    EXPECT_FALSE(telemetry->epoch());
    EXPECT_FALSE(telemetry->ticket(ReportCategory::diagnostics));
    EXPECT_EQ(telemetry->preferences().decision, ReportDecision::accepted);
  }
  // Gives any late connection or write time to happen before the checks below.
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(server_.server().connectionCount(), 0u);
  // Nothing, not even the queue folder, may appear in the data folder.
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

// The queue is deleted at set-up under the phone's control, with no stored consent, or with a
// purge pending. Deleting clears the pending flag. Only stored consent with no purge pending keeps
// it.
TEST_F(TelemetryControllerTest, TheQueueOfAnEarlierRunIsDeletedAtSetUpWhenAPurgeIsDue) {
  struct Case {
    const char* name;
    bool companionControlled;
    std::optional<ReportChoices> stored;
    bool purgePending;
    bool queueSurvives;
  };
  const Case cases[] = {
      {"under the phone's control, at every launch", true, ReportChoices::all(), false, false},
      {"with no stored consent", false, std::nullopt, false, false},
      {"with consent and a purge pending", false, usageOnly, true, false},
      {"with consent and no purge pending", false, usageOnly, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own queue, since an earlier case may have deleted it.
    leaveAQueueBehind();
    if (c.stored) {
      defaults_->set(Telemetry::preferencesKey, ReportPreferences().applying(*c.stored, {}).encoded());
    } else {
      defaults_->removeObject(Telemetry::preferencesKey);
    }
    defaults_->set(Telemetry::purgePendingKey, c.purgePending);
    Telemetry::Setup options = setup();
    options.companionControlled = c.companionControlled;
    auto telemetry = make(std::move(options));

    EXPECT_EQ(std::filesystem::exists(queueFolder() / "queue.jsonl"), c.queueSurvives);
    if (!c.queueSurvives) {
      EXPECT_FALSE(defaults_->bool_(Telemetry::purgePendingKey));
      continue;
    }
    // A queue that is kept goes out with the next upload.
    ASSERT_TRUE(telemetry->epoch());
    telemetry->flush();
    EXPECT_TRUE(server_.waitForEvents([](const Json& event) {
      return event.value("event", "") == "feature_opened" && event["properties"]["feature"] == "wallpapers";
    }));
  }
}

// Re-applying consent opens a new epoch even with equal choices. The event queued under the first
// epoch is discarded and never sent.
TEST_F(TelemetryControllerTest, ABatchQueuedUnderAnEarlierEpochNeverArrives) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(ReportChoices::all(), consent_.check());
  const std::optional<std::string> first = telemetry->epoch();
  ASSERT_TRUE(first);
  telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::media));

  // The same choices again: a new consent all the same.
  telemetry->applyCompanionConsent(ReportChoices::all(), consent_.check());
  ASSERT_TRUE(telemetry->epoch());
  EXPECT_NE(telemetry->epoch(), first);
  // No upload task may remain registered for the old epoch once the new one opens.
  EXPECT_FALSE(TelemetryTransport::registeredTaskCount(*first)) << "the earlier epoch is still open";
  telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::browser));
  telemetry->flush();

  ASSERT_TRUE(server_.waitForEvent("feature_opened"));
  std::this_thread::sleep_for(quietPeriod);
  auto opened = eventsNamed("feature_opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["properties"]["feature"], "browser");
  // Exactly one report_session arrives, so the abandoned epoch sent none of its own.
  EXPECT_EQ(eventsNamed("report_session").size(), 1u);
}

// Every arriving event must be allowlisted and carry the installation ID as distinct_id and all
// fixed properties, with values the fixed set dictates.
TEST_F(TelemetryControllerTest, OnlyAllowlistedEventsArriveWithTheFixedPropertiesAndTheInstallationId) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(ReportChoices::all(), consent_.check());
  telemetry->record(TelemetryEvent::onboarding(TelemetrySetupStep::welcome, TelemetryProgress::reached));
  telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::media));
  telemetry->record(TelemetryEvent::pairingResult(TelemetryOutcome::success, TelemetryErrorCode::none, 2.5,
                                                  TelemetryPlatform::iOS, TelemetryVersion("17.4")));
  telemetry->operation(TelemetryFeature::browser, TelemetryOperation::zoomIn, timedOut);
  telemetry->flush();

  // Six events: the session event, onboarding, feature_opened, pairing_result, and the failed
  // operation's feature_error and operation_summary.
  ASSERT_TRUE(server_.waitForEvents([](const Json&) { return true; }, 6));
  const Json fixed = {
      {"build_channel", "release"},
      {"platform", "unknown"},
      {"app_version", HostConfiguration::defaultAppVersion()},
      {"os_version", TelemetryVersion(operatingSystemVersion()).value},
      {"$lib", AnalyticsClient::libraryName},
      {"$lib_version", AnalyticsClient::libraryVersion},
      {"$process_person_profile", false},
      {"$geoip_disable", true},
  };
  const std::optional<std::string> installation = telemetry->analyticsID();
  // The analytics ID must parse as a UUID and be the value persisted under installationKey.
  ASSERT_TRUE(installation && UUID::parse(*installation));
  EXPECT_EQ(defaults_->string(Telemetry::installationKey), installation);
  std::set<std::string> names;
  for (const Json& event : server_.events()) {
    const std::string name = event["event"];
    names.insert(name);
    ASSERT_TRUE(EventAllowlist::schema().contains(name)) << name;
    EXPECT_EQ(event["distinct_id"], *installation) << name;
    Json own = event["properties"];
    for (const auto& [key, value] : fixed.items()) {
      EXPECT_EQ(own[key], value) << name << " " << key;
      own.erase(key);
    }
    // What is left is exactly what the allowlist lets through.
    EXPECT_EQ(EventAllowlist::sanitize(name, own, ReportChoices::all()), own) << name;
  }
  const std::set<std::string> expected = {"report_session", "onboarding_step", "feature_opened",
                                          "pairing_result", "feature_error",   "operation_summary"};
  EXPECT_EQ(names, expected);
}

// Runs once with diagnostics and once with usage only. Each run gets a server of its own, so
// events from the two runs cannot mix.
TEST_F(TelemetryControllerTest, TheOperationSummaryNeedsDiagnosticsConsentAndCountsStopAt10000) {
  struct Case {
    const char* name;
    ReportChoices choices;
    bool summaryArrives;
  };
  for (const Case& c : {Case{"diagnostics on", diagnosticsOnly, true}, Case{"usage only", usageOnly, false}}) {
    SCOPED_TRACE(c.name);
    IngestionServer server;
    Telemetry::Setup options = setup();
    options.deployment = server.deployment();
    auto telemetry = make(std::move(options));
    telemetry->applyCompanionConsent(c.choices, consent_.check());
    // 10,001 successes, one past the cap, so the summary must report 10,000.
    for (int run = 0; run < 10'001; ++run) telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, {});
    // blockedWhileLocked is counted as rejected and timedOut as failed, each under its operation
    // name.
    telemetry->operation(TelemetryFeature::browser, TelemetryOperation::back, blockedWhileLocked);
    telemetry->operation(TelemetryFeature::browser, TelemetryOperation::zoomIn, timedOut);
    // Not a media operation: not counted, and no error event.
    telemetry->operation(TelemetryFeature::media, TelemetryOperation::back, timedOut);
    telemetry->flush();

    // The flush uploads in either case: the session event arrives.
    ASSERT_TRUE(server.waitForEvent("report_session"));
    std::this_thread::sleep_for(quietPeriod);
    std::map<std::string, Json> summaries;
    for (const Json& event : server.events()) {
      if (named("operation_summary")(event)) summaries[event["properties"]["feature"]] = event["properties"];
    }
    if (!c.summaryArrives) {
      EXPECT_TRUE(summaries.empty());
      EXPECT_EQ(server.count("feature_error"), 0u);
      continue;
    }
    // Two summaries, media and browser; the media back operation added no key to the media
    // summary.
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries["media"]["mute_success_count"], 10'000);
    EXPECT_FALSE(summaries["media"].contains("back_failed_count"));
    EXPECT_EQ(summaries["browser"]["back_rejected_count"], 1);
    EXPECT_EQ(summaries["browser"]["zoomIn_failed_count"], 1);
    // Two feature_error events, for the browser back and zoomIn. The media back operation produced
    // none.
    EXPECT_EQ(server.count("feature_error"), 2u);
  }
}

// Two identical denials before one flush give one error event but a count of 2. A third after the
// flush sends a fresh error event with a count of 1, so deduplication resets per flush.
TEST_F(TelemetryControllerTest, AnIdenticalErrorArrivesOncePerFlush) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(diagnosticsOnly, consent_.check());
  const TelemetryFailure denied{TelemetryErrorType::browserControlError, TelemetryErrorCode::operationDenied,
                                TelemetryErrorReason::noSupportedBrowserFocused};
  telemetry->operation(TelemetryFeature::browser, TelemetryOperation::refresh, denied);
  telemetry->operation(TelemetryFeature::browser, TelemetryOperation::refresh, denied);
  telemetry->flush();
  ASSERT_TRUE(server_.waitForEvent("operation_summary"));

  telemetry->operation(TelemetryFeature::browser, TelemetryOperation::refresh, denied);
  telemetry->flush();
  // Waits for the second flush's summary before reading the errors, so both flushes have landed.
  ASSERT_TRUE(server_.waitForEvents(named("operation_summary"), 2));
  std::this_thread::sleep_for(quietPeriod);

  auto errors = eventsNamed("feature_error");
  ASSERT_EQ(errors.size(), 2u);
  const Json expected = {{"feature", "browser"},
                         {"operation", "refresh"},
                         {"error_type", "browserControlError"},
                         {"error_code", "operationDenied"},
                         {"error_reason", "noSupportedBrowserFocused"}};
  for (const Json& error : errors) {
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(error["properties"][key], value) << key;
  }
  auto summaries = eventsNamed("operation_summary");
  EXPECT_EQ(summaries[0]["properties"]["refresh_rejected_count"], 2);
  EXPECT_EQ(summaries[1]["properties"]["refresh_rejected_count"], 1);
}

// Without a flush call the counters go out once every flushInterval while
// analytics runs; a stop ends the timer, and the client's own waits with it.
TEST_F(TelemetryControllerTest, TheCountersGoOutEveryFlushIntervalUntilAStop) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(diagnosticsOnly, consent_.check());
  telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, {});
  // The controller's timer and the client's upload interval.
  ASSERT_TRUE(timeline_.waitForSleepers(2));
  // One nanosecond short of the interval, neither sleeper may wake yet.
  timeline_.advance(Telemetry::flushInterval - 1ns);
  EXPECT_EQ(timeline_.pendingSleepers(), 2u) << "a timer ended early";

  // The last nanosecond completes the interval, and the counters upload without any flush call.
  timeline_.advance(1ns);
  ASSERT_TRUE(server_.waitForEvent("operation_summary"));
  auto summaries = eventsNamed("operation_summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["properties"]["mute_success_count"], 1);
  // Both the timer and the client's wait re-arm for the next interval after the upload.
  ASSERT_TRUE(timeline_.waitForSleepers(2)) << "the next interval did not begin";

  telemetry->stop();
  // stop must end both waits at once instead of leaving them to run out on the timeline.
  EXPECT_EQ(timeline_.pendingSleepers(), 0u);
}

// No ticket is issued before consent or for a category without consent; crashes follows
// diagnostics. A ticket stays current until a new revision replaces its consent or the consent
// check answers false.
TEST_F(TelemetryControllerTest, TicketsHoldOnlyUnderTheConsentTheyWereIssuedUnder) {
  auto telemetry = make();
  EXPECT_FALSE(telemetry->ticket(ReportCategory::diagnostics)) << "issued while no client runs";

  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  EXPECT_FALSE(telemetry->ticket(ReportCategory::diagnostics)) << "issued without diagnostics consent";
  EXPECT_FALSE(telemetry->ticket(ReportCategory::crashes));
  auto usage = telemetry->ticket(ReportCategory::usage);
  ASSERT_TRUE(usage);
  EXPECT_TRUE(telemetry->isCurrent(usage));

  // A consent whose check already answers false changes nothing, the check included.
  const ReportPreferences before = telemetry->preferences();
  const auto epoch = telemetry->epoch();
  telemetry->applyCompanionConsent(ReportChoices::all(), [] { return false; });
  EXPECT_EQ(telemetry->preferences(), before);
  EXPECT_EQ(telemetry->epoch(), epoch);
  // The ticket issued before the rejected consent is still current, since nothing changed.
  EXPECT_TRUE(telemetry->isCurrent(usage));

  // The same choices again make a new revision: the ticket is stale for good.
  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  EXPECT_FALSE(telemetry->isCurrent(usage));
  // An absent ticket is never current.
  EXPECT_FALSE(telemetry->isCurrent(std::nullopt));

  auto current = telemetry->ticket(ReportCategory::usage);
  // Ending the consent makes even the newest ticket stale and stops new tickets being issued.
  consent_.end();
  EXPECT_FALSE(telemetry->isCurrent(current));
  EXPECT_FALSE(telemetry->ticket(ReportCategory::usage));
}

// The phone's consent check belongs to the runtime and may wait on it: a new
// consent is checked without the controller's lock, and one whose check answers
// only after a newer consent was taken changes nothing.
TEST_F(TelemetryControllerTest, AConsentIsCheckedOutsideTheLockAndAnOlderOneNeverReplacesANewerOne) {
  auto telemetry = make();
  std::promise<void> olderAsked;
  std::promise<void> newerTaken;
  std::shared_future<void> taken = newerTaken.get_future().share();
  std::atomic<bool> newerWentFirst = false;
  // The older consent's check signals that it is being asked, then waits up to 5 s for the newer
  // consent to be taken. call_once keeps later asks of the same check from blocking again.
  std::thread older([&] {
    std::once_flag first;
    telemetry->applyCompanionConsent(diagnosticsOnly, [&, check = consent_.check()] {
      std::call_once(first, [&] {
        olderAsked.set_value();
        newerWentFirst = taken.wait_for(5s) == std::future_status::ready;
      });
      return check();
    });
  });
  olderAsked.get_future().wait();
  // Taken while the older check is still blocked. If applying held the lock across the check, this
  // call would wait, and newerWentFirst would end up false.
  telemetry->applyCompanionConsent(ReportChoices::all(), consent_.check());
  newerTaken.set_value();
  older.join();

  EXPECT_TRUE(newerWentFirst) << "the newer consent waited for the older one's check";
  // Although its check answers last, the older diagnostics-only consent must not replace the newer
  // choices.
  EXPECT_EQ(telemetry->preferences().choices, ReportChoices::all());
}

// A consent check already taken is asked without the controller's lock too, by
// every recording call and by the client's hook: a check that calls back into
// the controller, as one waiting for a lock a caller of the controller holds
// would, holds no call up. The call back runs on a thread of its own and is
// waited for at most 5 s, so that a lock held across the check fails the test
// rather than hanging it.
TEST_F(TelemetryControllerTest, AConsentCheckThatCallsBackIntoTheControllerHoldsNoCallUp) {
  // Before the controller, which hands the check to the upload gate until it goes.
  const std::thread::id caller = std::this_thread::get_id();
  // Set only around the calls under test, so asks during set-up and the later waits are not
  // counted.
  bool callingBack = false;
  int asked = 0;
  int unanswered = 0;
  // Kept: a call back still waiting for the lock ends once the call releases it.
  std::vector<std::future<std::optional<std::string>>> callbacks;
  auto telemetry = make();
  telemetry->applyCompanionConsent(ReportChoices::all(), [&, current = consent_.check()] {
    // The upload gate asks the check on threads of its own; only the test's calls count.
    if (std::this_thread::get_id() == caller && callingBack) {
      ++asked;
      // Calls back into the controller from another thread. If the asking call held the lock,
      // epoch() would block past the 5 s wait and count as unanswered.
      callbacks.push_back(std::async(std::launch::async, [&] { return telemetry->epoch(); }));
      if (callbacks.back().wait_for(5s) != std::future_status::ready) ++unanswered;
    }
    return current();
  });
  ASSERT_TRUE(telemetry->epoch());

  // Filled by the first call and used by the later ones, so the order of the calls matters.
  std::optional<Telemetry::Ticket> ticket;
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"ticket", [&] { ticket = telemetry->ticket(ReportCategory::diagnostics); }},
      {"isCurrent", [&] { EXPECT_TRUE(telemetry->isCurrent(ticket)); }},
      {"record", [&] { telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::media)); }},
      {"operation", [&] { telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, timedOut); }},
      {"pairingFinished",
       [&] {
         telemetry->pairingFinished(ticket, TelemetryOutcome::success, TelemetryErrorCode::none, TelemetryPlatform::iOS,
                                    TelemetryVersion("17.4"));
       }},
      {"connectionSucceeded", [&] { telemetry->connectionSucceeded(ticket); }},
      {"flush", [&] { telemetry->flush(); }},
  };
  callingBack = true;
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Counters reset per call, so each call must itself ask the check without the lock.
    asked = 0;
    unanswered = 0;
    call();
    EXPECT_GT(asked, 0) << "the check was not asked";
    EXPECT_EQ(unanswered, 0) << "the check was asked with the controller's lock held";
  }
  callingBack = false;
  // Every call back must finish before the test reads the server and its captured locals go away.
  for (auto& callback : callbacks) callback.wait();

  // The calls did what they do.
  ASSERT_TRUE(server_.waitForEvent("operation_summary"));
  // Each recording call sent its event exactly once despite the call backs; connectionSucceeded
  // produced first_connection.
  for (const std::string name : {"feature_opened", "feature_error", "pairing_result", "first_connection"}) {
    EXPECT_EQ(eventsNamed(name).size(), 1u) << name;
  }
}

// Two revisions with equal choices: the first ticket goes stale. Events carrying it are dropped,
// while those under the current ticket arrive.
TEST_F(TelemetryControllerTest, EventsUnderATicketAreRecordedOnlyWhileItsRevisionHolds) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  auto stale = telemetry->ticket(ReportCategory::usage);
  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  auto current = telemetry->ticket(ReportCategory::usage);
  ASSERT_TRUE(stale && current);

  telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::media), stale);
  telemetry->pairingFinished(stale, TelemetryOutcome::failed, TelemetryErrorCode::timedOut, TelemetryPlatform::iOS,
                             TelemetryVersion("17.4"));
  telemetry->connectionSucceeded(stale);
  telemetry->record(TelemetryEvent::featureOpened(TelemetryFeature::browser), current);
  telemetry->pairingFinished(current, TelemetryOutcome::success, TelemetryErrorCode::none, TelemetryPlatform::iOS,
                             TelemetryVersion("17.4"));
  telemetry->connectionSucceeded(current);
  telemetry->flush();

  ASSERT_TRUE(server_.waitForEvent("first_connection"));
  std::this_thread::sleep_for(quietPeriod);
  auto opened = eventsNamed("feature_opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["properties"]["feature"], "browser");
  auto paired = eventsNamed("pairing_result");
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0]["properties"]["outcome"], "success");
  // The manual timeline did not move during pairing, so the duration falls in the shortest bucket.
  EXPECT_EQ(paired[0]["properties"]["duration_bucket"], "under_1s");
  EXPECT_EQ(paired[0]["properties"]["peer_version"], "17.4");
  // Every successful connection counts, whatever its ticket.
  EXPECT_EQ(defaults_->integer(Telemetry::successfulConnectionsKey), 2);
}

// A count taken before consent lapsed waits through a flush made while it is not current and
// arrives after resume. The operation recorded during the gap is not counted.
TEST_F(TelemetryControllerTest, CountersWaitWhileConsentIsNotCurrentAndStopDropsThem) {
  auto telemetry = make();
  telemetry->applyCompanionConsent(diagnosticsOnly, consent_.check());
  telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, {});
  consent_.end();
  telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, {});
  telemetry->flush();
  consent_.resume();
  telemetry->flush();
  ASSERT_TRUE(server_.waitForEvent("operation_summary"));
  auto summaries = eventsNamed("operation_summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["properties"]["mute_success_count"], 1);

  telemetry->operation(TelemetryFeature::media, TelemetryOperation::mute, {});
  telemetry->stop();
  // stop closes the epoch and drops the pending count, so the later flush sends nothing more.
  EXPECT_FALSE(telemetry->epoch());
  telemetry->flush();
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(eventsNamed("operation_summary").size(), 1u);
}

// first_connection goes once across two consents and a restart, backed by firstConnectionKey.
// feature_active repeats after a new consent, but not twice under one.
TEST_F(TelemetryControllerTest, FirstConnectionGoesOncePerInstallationFeatureActiveOncePerStart) {
  auto recordBoth = [](Telemetry& telemetry) {
    telemetry.record(TelemetryEvent::firstConnection());
    telemetry.record(TelemetryEvent::featureActive(TelemetryFeature::keyboard));
  };
  {
    auto telemetry = make();
    telemetry->applyCompanionConsent(usageOnly, consent_.check());
    recordBoth(*telemetry);
    recordBoth(*telemetry);
    telemetry->flush();
    ASSERT_TRUE(server_.waitForEvent("feature_active"));

    telemetry->applyCompanionConsent(usageOnly, consent_.check());
    recordBoth(*telemetry);
    telemetry->flush();
    ASSERT_TRUE(server_.waitForEvents(named("feature_active"), 2));
  }
  EXPECT_TRUE(defaults_->bool_(Telemetry::firstConnectionKey));
  auto restarted = make();
  restarted->applyCompanionConsent(usageOnly, consent_.check());
  restarted->record(TelemetryEvent::firstConnection());
  restarted->flush();
  // Three session events, two from the first controller's consents and one from the restart, show
  // the restart uploaded.
  ASSERT_TRUE(server_.waitForEvents(named("report_session"), 3));
  std::this_thread::sleep_for(quietPeriod);
  EXPECT_EQ(server_.count("first_connection"), 1u);
  EXPECT_EQ(server_.count("feature_active"), 2u);
}

TEST_F(TelemetryControllerTest, AFailedPurgeBlocksStartsUntilAPurgeSucceeds) {
  // The client's folder cannot be removed when its parent is a file.
  const std::filesystem::path blocked = data_.path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  Telemetry::Setup options = setup();
  options.dataFolder = blocked;
  auto telemetry = make(std::move(options));
  // Set-up already tried the purge and failed, so storage is blocked before any consent.
  EXPECT_TRUE(telemetry->storageBlocked());
  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  EXPECT_TRUE(telemetry->storageBlocked());
  EXPECT_FALSE(telemetry->epoch());
  // No epoch opens while blocked, and the purge stays pending for the next attempt.
  EXPECT_TRUE(defaults_->bool_(Telemetry::purgePendingKey));

  std::filesystem::remove(blocked);
  telemetry->applyCompanionConsent(usageOnly, consent_.check());
  EXPECT_FALSE(telemetry->storageBlocked());
  // With the obstacle gone, the next consent purges and opens an epoch.
  EXPECT_TRUE(telemetry->epoch());
}

// Stored values come from the given defaults domain. A lower-case installation ID is read
// upper-case and written back that way. The phone's consent is never stored, and the user's own
// consent calls are ignored under the phone's control.
TEST_F(TelemetryControllerTest, StoredValuesLiveInTheGivenDomainAndConsentOnlyOutsideThePhonesControl) {
  defaults_->set(Telemetry::installationKey, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  defaults_->set(Telemetry::successfulConnectionsKey, std::int64_t{7});
  {
    auto telemetry = make();
    EXPECT_EQ(telemetry->analyticsID(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(telemetry->needsDecision());
    telemetry->applyCompanionConsent(usageOnly, consent_.check());
    EXPECT_EQ(defaults_->string(Telemetry::installationKey), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(defaults_->object(Telemetry::preferencesKey)) << "the phone's consent was stored";
    // The user's own consent calls do nothing under the phone's control.
    telemetry->change(ReportChoices::all());
    telemetry->submit(ReportChoices::none());
    EXPECT_EQ(telemetry->preferences().choices, usageOnly);
  }

  Telemetry::Setup local = setup();
  local.companionControlled = false;
  // From a negative stored count, three successes leave the stored count at 2, and from then on a
  // decision is needed.
  defaults_->set(Telemetry::successfulConnectionsKey, std::int64_t{-3});
  auto telemetry = make(local);
  EXPECT_FALSE(telemetry->needsDecision()) << "below two successful connections";
  telemetry->connectionSucceeded(std::nullopt);
  telemetry->connectionSucceeded(std::nullopt);
  telemetry->connectionSucceeded(std::nullopt);
  EXPECT_EQ(defaults_->integer(Telemetry::successfulConnectionsKey), 2);
  EXPECT_TRUE(telemetry->needsDecision());

  // While undecided, the default choices through change() are no decision;
  // through submit() they are one.
  telemetry->change(ReportChoices::none());
  EXPECT_EQ(telemetry->preferences().decision, ReportDecision::notDecided);
  telemetry->submit(ReportChoices::none());
  EXPECT_EQ(telemetry->preferences().decision, ReportDecision::declined);
  EXPECT_FALSE(telemetry->needsDecision());
  telemetry->change(usageOnly);
  const ReportPreferences applied = telemetry->preferences();
  // A fresh controller on the same domain reads back the stored revision and choices.
  const ReportPreferences read = make(local)->preferences();
  EXPECT_EQ(read.revision, applied.revision) << "the stored consent is not read at set-up";
  EXPECT_EQ(read.choices, usageOnly);

  telemetry->dismissPrompt();
  // Dismissing the prompt is persisted under promptDismissedKey.
  EXPECT_TRUE(defaults_->bool_(Telemetry::promptDismissedKey));
}

}  // namespace
}  // namespace vemora
