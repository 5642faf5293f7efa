/*
 * Tests AppModel, the view model that joins settings, the two permission clients, onboarding,
 * login items, the host controller and telemetry. Each test builds a model through
 * AppModelTest::make or makeOver over fakes and drives it through settings changes, permission
 * states or lifecycle calls such as appDidAppear and appBecameActive. It then compares the calls
 * recorded by the fake host, the local-network client, login items and telemetry. Because the
 * model's tasks run on the Qt event loop, results are read only after hostCallsAfter,
 * processEventsFor or processEventsUntil has pumped events. Most tests check the start gate:
 * start() follows only when onboarding is done or skipped and both permissions are allowed, and
 * otherwise only refreshStatus().
 */
#include "HostMenuApp/ViewModels/AppModel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/support/FakeFileViewer.hpp"
#include "HostMenuApp/support/FakeHostController.hpp"
#include "HostMenuApp/support/FakeLoginItems.hpp"
#include "HostMenuApp/support/FakePermissionClients.hpp"
#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/PermissionStates.hpp"
#include "HostMenuApp/support/TestSettings.hpp"
#include "support/RecordedLogLines.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using test::actionRequired;
using test::allowed;
using test::checking;
using test::processEventsFor;
using test::processEventsUntil;

// Looked up in the tests: the built-in table is registered only once the program runs.
std::string accessibilityRequired() { return L10n::string("permission_mouse_keyboard_blocked_body"); }
std::string localNetworkRequired() { return L10n::string("permission_nearby_devices_blocked_body"); }
// Names of launch options handed to TestSettings as environment variables; the gate test's cases
// show their effects, such as skipOnboarding letting the host start before onboarding is
// completed.
const std::string skipOnboarding = "WENDREL_HOST_SKIP_ONBOARDING";
const std::string dryRun = "WENDREL_HOST_DRY_RUN";

// Matches the fake host's record of a reportError call, so expected call lists can contain the
// reported text.
std::string reported(const std::string& text) { return "reportError(" + text + ")"; }

// Members are initialized in declaration order, so the offscreen application exists before any
// fake or model is made. Being declared first, it is also destroyed last.
class AppModelTest : public ::testing::Test {
 protected:
  // The tasks of the models a test let go end on the GUI thread's next turns,
  // before the application object goes.
  void TearDown() override { processEventsFor(20ms); }

  // A model over fake clients, host and telemetry, with the launch options given
  // as environment variables.
  std::unique_ptr<AppModel> make(std::map<std::string, std::string> environment = {},
                                 std::chrono::nanoseconds debounce = 50ms) {
    // Each call replaces storage and settings, which lets a test build a fresh model per case; the
    // map becomes the launch environment.
    storage = std::make_unique<test::TestSettings>(std::move(environment));
    settings = storage->open();
    // makeOver uses the current settings, so a test can store flags first and then construct the
    // model over them.
    return makeOver(debounce);
  }
  // The local-network client is moved into the model, and the fixture keeps only a raw pointer.
  // localNetwork therefore always refers to the client of the model made last.
  std::unique_ptr<AppModel> makeOver(std::chrono::nanoseconds debounce = 50ms) {
    auto localNetworkOwner = std::make_unique<test::FakeLocalNetworkPermissionClient>();
    localNetwork = localNetworkOwner.get();
    // The discovery-only mode is copied in before construction, so tests must set
    // localNetworkGuardsDiscoveryOnly before calling make or makeOver.
    localNetwork->discoveryOnly = localNetworkGuardsDiscoveryOnly;
    return std::make_unique<AppModel>(settings, accessibility, std::move(localNetworkOwner), loginItems, host, debounce,
                                      telemetry, fileViewer);
  }
  void setStates(AppModel& model, PermissionState accessibilityState, PermissionState localNetworkState) {
    test::setPermissionStates(model.permissions(), *settings, *accessibility, *localNetwork, accessibilityState,
                              localNetworkState);
  }
  // The host's calls from now on, once the tasks started meanwhile have run.
  Calls hostCallsAfter(const std::function<void()>& action) {
    // Counting first lets the result hold only this action's calls. Example: with three earlier
    // calls and an action that leads to start(), the result is {"start()"}.
    const std::size_t before = host->calls().size();
    action();
    // Work that the action posts to the event loop has run before the calls are read; without this
    // pumping, posted starts would be missed.
    processEventsFor(20ms);
    Calls calls = host->calls();
    return Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  std::unique_ptr<test::TestSettings> storage;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<test::FakeAccessibilityPermissionClient> accessibility =
      std::make_shared<test::FakeAccessibilityPermissionClient>();
  test::FakeLocalNetworkPermissionClient* localNetwork = nullptr;
  // Read by makeOver only when a client is created; changing it afterwards does not affect a model
  // already built.
  bool localNetworkGuardsDiscoveryOnly = false;
  std::shared_ptr<test::FakeLoginItems> loginItems = std::make_shared<test::FakeLoginItems>();
  std::shared_ptr<test::FakeFileViewer> fileViewer = std::make_shared<test::FakeFileViewer>();
  std::shared_ptr<test::FakeHostController> host = std::make_shared<test::FakeHostController>();
  std::shared_ptr<test::FakeTelemetry> telemetry = std::make_shared<test::FakeTelemetry>();
};

TEST_F(AppModelTest, TheStartGateStartsTheHostOnlyWhenOnboardedAndBothPermissionsAreAllowed) {
  struct Case {
    const char* name;
    bool completed;
    std::map<std::string, std::string> options;
    PermissionState accessibility;
    PermissionState localNetwork;
    Calls hostCalls;
    PairingReadiness readiness;
    std::optional<std::string> banner;
    // The permission the one line on standard error says the host waits for.
    const char* waitsFor;
  };
  const std::string mouseBanner = L10n::string("permission_mouse_keyboard_banner");
  const std::string nearbyBanner = L10n::string("permission_nearby_devices_banner");
  // Each case fixes the onboarding flag, launch options and both permission states, then expects
  // the host calls, pairing readiness, banner, and the permission named in the one log line. Note
  // the "checking" cases: the problem is reported, but no banner is shown.
  const std::vector<Case> cases = {
      {"first launch: nothing reported",
       false,
       {},
       actionRequired,
       actionRequired,
       {"refreshStatus()"},
       PairingReadiness::blocked(accessibilityRequired()),
       std::nullopt,
       nullptr},
      {"first launch, both allowed: onboarding comes first",
       false,
       {},
       allowed,
       allowed,
       {"refreshStatus()"},
       PairingReadiness::ready(),
       std::nullopt,
       nullptr},
      {"onboarding skipped, both allowed",
       false,
       {{skipOnboarding, "1"}},
       allowed,
       allowed,
       {"start()"},
       PairingReadiness::ready(),
       std::nullopt,
       nullptr},
      {"onboarding skipped, one missing: no error reported, one line says what the host waits for",
       false,
       {{skipOnboarding, "1"}},
       allowed,
       actionRequired,
       {"refreshStatus()"},
       PairingReadiness::blocked(localNetworkRequired()),
       std::nullopt,
       "nearby-devices"},
      {"onboarded, both allowed",
       true,
       {},
       allowed,
       allowed,
       {"start()"},
       PairingReadiness::ready(),
       std::nullopt,
       nullptr},
      {"onboarded, mouse and keyboard missing",
       true,
       {},
       actionRequired,
       allowed,
       {reported(accessibilityRequired()), "refreshStatus()"},
       PairingReadiness::blocked(accessibilityRequired()),
       mouseBanner,
       "mouse-and-keyboard"},
      {"onboarded, Local Network checking: reported, but no banner",
       true,
       {},
       allowed,
       checking,
       {reported(localNetworkRequired()), "refreshStatus()"},
       PairingReadiness::checking(),
       std::nullopt,
       nullptr},
      {"onboarded, Local Network missing",
       true,
       {},
       allowed,
       actionRequired,
       {reported(localNetworkRequired()), "refreshStatus()"},
       PairingReadiness::blocked(localNetworkRequired()),
       nearbyBanner,
       "nearby-devices"},
      {"onboarded, mouse and keyboard checking",
       true,
       {},
       checking,
       allowed,
       {reported(accessibilityRequired()), "refreshStatus()"},
       PairingReadiness::checking(),
       std::nullopt,
       nullptr},
      {"dry run without mouse and keyboard: the gate holds, nothing is reported, pairing is ready",
       true,
       {{dryRun, "1"}},
       actionRequired,
       allowed,
       {"refreshStatus()"},
       PairingReadiness::ready(),
       mouseBanner,
       "mouse-and-keyboard"},
      {"dry run, Local Network missing",
       true,
       {{dryRun, "1"}},
       actionRequired,
       actionRequired,
       {reported(localNetworkRequired()), "refreshStatus()"},
       PairingReadiness::blocked(localNetworkRequired()),
       mouseBanner,
       "mouse-and-keyboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case keeps one case's calls out of the next; make also replaces the
    // settings.
    host = std::make_shared<test::FakeHostController>();
    auto model = make(c.options);
    // Set after construction but before the gate runs, so the model sees the onboarding state
    // being tested.
    settings->setHasCompletedOnboarding(c.completed);
    setStates(*model, c.accessibility, c.localNetwork);
    // Only lines logged while the gate runs are recorded; nothing from construction or state
    // setup.
    test::RecordedLogLines lines;
    EXPECT_EQ(hostCallsAfter([&] { model->ensureHostRunningWhenAllowed(); }), c.hostCalls);
    const std::vector<LogLine> said = lines.lines();
    // Exactly one line is expected when the host waits for a permission, and its prefix names that
    // permission.
    if (c.waitsFor) {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_TRUE(said[0].text.starts_with("The host waits for the " + std::string(c.waitsFor) + " permission: "))
          << said[0].text;
    } else {
      EXPECT_TRUE(said.empty()) << said[0].text;
    }
    EXPECT_EQ(model->pairingReadiness(), c.readiness);
    EXPECT_EQ(model->permissionProblemMessage(), c.banner);
  }
}

// With the prompt flag already stored, appearing starts a probe and leaves Local Network at
// checking; the problem is reported until the probe succeeds, and then the host starts.
TEST_F(AppModelTest, ALaunchWithThePromptFlagStoredVerifiesLocalNetworkAndStartsTheHostOnceItWorks) {
  storage = std::make_unique<test::TestSettings>();
  settings = storage->open();
  settings->setHasCompletedOnboarding(true);
  settings->setLocalNetworkPromptCompleted(true);
  accessibility->trusted = true;
  // Accessibility is trusted before construction, so Local Network is the only thing the gate
  // waits for.
  auto model = makeOver();

  Calls calls = hostCallsAfter([&] { model->appDidAppear(); });
  EXPECT_EQ(model->permissions().localNetwork(), checking);
  EXPECT_EQ(localNetwork->calls(), Calls{"requestProbe()"});
  EXPECT_EQ(calls, (Calls{reported(localNetworkRequired()), "refreshStatus()"}));

  // The probe's success alone leads to start(), with no further user action.
  calls = hostCallsAfter([&] { ASSERT_TRUE(localNetwork->finishProbe(true)); });
  EXPECT_EQ(calls, Calls{"start()"});
  EXPECT_EQ(model->permissions().localNetwork(), allowed);
  // Login items are registered because this is the first run's default.
  EXPECT_EQ(loginItems->calls(), Calls{"register()"}) << "the first run's open-at-login default";
}

TEST_F(AppModelTest, WhereLocalNetworkGuardsDiscoveryOnlyTheDiscoverySwitchDecidesWhetherTheHostMayStart) {
  // The same steps run in both modes; a fresh storage each time keeps settings from leaking
  // between iterations.
  for (bool discoveryOnly : {true, false}) {
    SCOPED_TRACE(discoveryOnly ? "guards discovery only" : "guards everything");
    storage = std::make_unique<test::TestSettings>();
    settings = storage->open();
    settings->setHasCompletedOnboarding(true);
    // Discovery is off from the start; in discovery-only mode, Local Network is then counted as
    // allowed without probing.
    settings->setEnableMdns(false);
    accessibility->trusted = true;
    localNetworkGuardsDiscoveryOnly = discoveryOnly;
    auto model = makeOver();

    // Never asked for nearby devices, as when no discovery service ever ran.
    Calls calls = hostCallsAfter([&] { model->appDidAppear(); });
    if (!discoveryOnly) {
      EXPECT_EQ(calls, (Calls{reported(localNetworkRequired()), "refreshStatus()"}));
      // In guards-everything mode, turning discovery off does not lift the gate, so the remaining
      // steps apply only to the discovery-only mode.
      continue;
    }
    EXPECT_EQ(calls, Calls{"start()"});
    EXPECT_EQ(model->permissions().localNetwork(), allowed);
    EXPECT_EQ(localNetwork->calls(), Calls{}) << "nothing is probed";

    // Discovery on needs the permission again, and it is checked at once; off
    // lets the host start at once.
    calls = hostCallsAfter([&] { settings->setEnableMdns(true); });
    EXPECT_EQ(calls, (Calls{reported(localNetworkRequired()), "refreshStatus()"}));
    ASSERT_TRUE(localNetwork->finishProbe(false));
    ASSERT_TRUE(processEventsUntil([&] { return model->permissions().localNetwork() == actionRequired; }));
    EXPECT_EQ(model->permissionProblemKind(), PermissionKind::localNetwork);
    calls = hostCallsAfter([&] { settings->setEnableMdns(false); });
    EXPECT_EQ(calls, Calls{"start()"});
    EXPECT_EQ(model->permissionProblemKind(), std::nullopt);
  }
}

// A discovery service starting later triggers a new probe on its own. Its success starts the host
// only once onboarding is done; before that, the host only refreshes its status.
TEST_F(AppModelTest, TheDiscoveryServiceStartingProbesAgainAtOnceAndTheHostStartsWithoutInput) {
  struct Case {
    const char* name;
    // Onboarding done, and nearby devices asked for (and not found) before.
    bool onboarded;
    Calls hostCalls;
  };
  const std::vector<Case> cases = {
      {"onboarded, asked for before", true, {"start()"}},
      // Its page shows "needs setup" before anything was checked; the host waits for onboarding.
      {"at onboarding's nearby-devices step, never asked for", false, {"refreshStatus()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage = std::make_unique<test::TestSettings>();
    settings = storage->open();
    settings->setHasCompletedOnboarding(c.onboarded);
    // The prompt flag follows onboarding, so only the onboarded case probes on appearing.
    settings->setLocalNetworkPromptCompleted(c.onboarded);
    accessibility->trusted = true;
    localNetworkGuardsDiscoveryOnly = true;
    auto model = makeOver();
    model->appDidAppear();
    if (c.onboarded) {
      // Only the onboarded case has a probe waiting; failing it gives the actionRequired state
      // that both cases then wait for.
      ASSERT_TRUE(localNetwork->finishProbe(false)) << "no discovery service yet";
    }
    ASSERT_TRUE(processEventsUntil([&] { return model->permissions().localNetwork() == actionRequired; }));
    // No probe is left pending here, so the one awaited after the service starts must come from
    // that start.
    ASSERT_EQ(localNetwork->waitingProbes(), 0u);

    // The model installed a callback on the client; calling it stands in for the desktop reporting
    // a started service.
    ASSERT_TRUE(localNetwork->serviceStarted);
    // The desktop's watch reports from a thread of its own.
    std::thread([&] { localNetwork->serviceStarted(); }).join();
    ASSERT_TRUE(processEventsUntil([&] { return localNetwork->waitingProbes() == 1; }));
    const Calls calls = hostCallsAfter([&] { ASSERT_TRUE(localNetwork->finishProbe(true)); });
    EXPECT_EQ(calls, c.hostCalls);
    EXPECT_EQ(model->permissions().localNetwork(), allowed);
  }
}

TEST_F(AppModelTest, EveryActivationProbesAgainWhileThePromptFlagIsStored) {
  auto model = make();
  model->appBecameActive();
  // Without the prompt flag, activation requests nothing.
  EXPECT_TRUE(localNetwork->calls().empty()) << "never asked: nothing to probe";

  settings->setLocalNetworkPromptCompleted(true);
  // Each probe is finished before the next activation, so two activations give exactly two
  // requests.
  for (int activation = 1; activation <= 2; ++activation) {
    model->appBecameActive();
    ASSERT_TRUE(localNetwork->finishProbe(true));
    ASSERT_TRUE(processEventsUntil([&] { return model->permissions().localNetwork() == allowed; }));
  }
  EXPECT_EQ(localNetwork->calls(), (Calls{"requestProbe()", "requestProbe()"}));
}

TEST_F(AppModelTest, ANameEditedThreeTimesGivesOneStartAttemptAndTheSameNameAgainNone) {
  // A 100 ms debounce: the three edits come within it and collapse into one start attempt, which
  // the 300 ms of pumping inside the action gives time to run.
  auto model = make({}, 100ms);
  settings->setHasCompletedOnboarding(true);
  setStates(*model, allowed, allowed);
  Calls calls = hostCallsAfter([&] {
    settings->setHostName("Studio");
    settings->setHostName("Studio 2");
    settings->setHostName("Studio 3");
    processEventsFor(300ms);
  });
  EXPECT_EQ(calls, Calls{"start()"});
  calls = hostCallsAfter([&] {
    // Setting the name it already has causes no start attempt.
    settings->setHostName("Studio 3");
    processEventsFor(300ms);
  });
  EXPECT_EQ(calls, Calls{});
}

// Under the interface test option the model is built with no permission clients; it grants mouse
// and keyboard at construction and stores the prompt flag. After appearing, it starts the host
// with Local Network allowed.
TEST_F(AppModelTest, UnderTheInterfaceTestOptionBothPermissionsAreGrantedAtOnce) {
  storage = std::make_unique<test::TestSettings>(
      std::map<std::string, std::string>{{"WENDREL_HOST_UI_TEST_PERMISSIONS", "1"}, {skipOnboarding, "1"}});
  settings = storage->open();
  AppModel model(settings, nullptr, nullptr, loginItems, host, 50ms, telemetry, fileViewer);
  EXPECT_TRUE(settings->localNetworkPromptCompleted()) << "stored at construction";
  EXPECT_EQ(model.permissions().accessibility(), allowed);
  model.appDidAppear();
  // Waits until start() is the last recorded call rather than for a fixed time.
  ASSERT_TRUE(processEventsUntil([&] { return !host->calls().empty() && host->calls().back() == "start()"; }));
  EXPECT_EQ(model.permissions().localNetwork(), allowed);
}

TEST_F(AppModelTest, APairingCodeIsAskedForOnlyWhenReadyAndABlockedRequestShowsTheMissingPermission) {
  auto model = make();
  // While Local Network is checking, asking for a code returns false without calling the host.
  setStates(*model, allowed, checking);
  EXPECT_FALSE(model->refreshPairingCode());
  EXPECT_EQ(host->calls(), Calls{}) << "checking changes nothing";

  setStates(*model, allowed, actionRequired);
  // A blocked request reports the missing permission and moves onboarding to that permission's
  // step.
  EXPECT_EQ(hostCallsAfter([&] { EXPECT_FALSE(model->refreshPairingCode()); }),
            Calls{reported(localNetworkRequired())});
  EXPECT_EQ(model->onboarding().step(), OnboardingStep::localNetwork);

  setStates(*model, allowed, allowed);
  // Only when both are allowed is the code requested from the host, and the call returns true.
  EXPECT_EQ(hostCallsAfter([&] { EXPECT_TRUE(model->refreshPairingCode()); }), Calls{"refreshPairingCode()"});
}

TEST_F(AppModelTest, OnboardingFinishesOnlyWithBothPermissionsAllowedAndThenOpensThePairingCode) {
  auto model = make();
  // Clearing the sidebar selection first shows that finishing onboarding is what selects the
  // paired devices.
  model->setSelectedSidebarItem(std::nullopt);
  setStates(*model, allowed, checking);
  model->onboarding().setStep(OnboardingStep::finished);
  // With Local Network still checking, finishing fails: nothing is stored, nothing is recorded,
  // and the step goes back to Local Network.
  EXPECT_FALSE(model->finishOnboardingAndStartPairing());
  EXPECT_FALSE(settings->hasCompletedOnboarding());
  EXPECT_EQ(telemetry->calls(), Calls{});
  EXPECT_EQ(model->onboarding().step(), OnboardingStep::localNetwork);

  setStates(*model, allowed, allowed);
  // Once both are allowed, finishing stores completion, records the onboarding event, selects the
  // paired devices and opens the pairing code modal, asking the host for a code.
  EXPECT_EQ(hostCallsAfter([&] { EXPECT_TRUE(model->finishOnboardingAndStartPairing()); }),
            Calls{"refreshPairingCode()"});
  EXPECT_TRUE(settings->hasCompletedOnboarding());
  EXPECT_EQ(telemetry->calls(), Calls{"record(onboarding_completed,{})"});
  EXPECT_EQ(model->selectedSidebarItem(), MainSidebarItem::pairedDevices);
  EXPECT_TRUE(model->isPairingCodeModalPresented());
}

TEST_F(AppModelTest, ThePrimaryButtonAsksForTheStepsPermissionAndTheOutcomeStartsTheHost) {
  // Onboarding is skipped, and mouse and keyboard are trusted and refreshed, so Local Network is
  // the only thing missing at this step.
  auto model = make({{skipOnboarding, "1"}});
  accessibility->trusted = true;
  model->permissions().refresh();
  model->onboarding().setStep(OnboardingStep::localNetwork);
  // At the Local Network step, the primary button stores the prompt flag and requests a probe, but
  // the step stays until the outcome is known.
  model->continueOnboarding();
  EXPECT_EQ(model->onboarding().step(), OnboardingStep::localNetwork);
  EXPECT_TRUE(settings->localNetworkPromptCompleted());
  Calls calls = hostCallsAfter([&] { ASSERT_TRUE(localNetwork->finishProbe(true)); });
  EXPECT_EQ(calls, Calls{"start()"});
  // Once Local Network is allowed, the same button advances to finished without another probe.
  model->continueOnboarding();
  EXPECT_EQ(model->onboarding().step(), OnboardingStep::finished);
  EXPECT_EQ(localNetwork->calls(), Calls{"requestProbe()"}) << "no request once allowed";
}

TEST_F(AppModelTest, APermissionReviewSelectsThePermissionsTabAndForALocalNetworkProblemProbesAgain) {
  auto model = make();
  settings->setHasCompletedOnboarding(true);
  setStates(*model, actionRequired, actionRequired);
  // With both permissions missing, the review only selects the permissions tab, and the prompt
  // flag stays unset.
  model->preparePermissionReview();
  EXPECT_EQ(model->selectedPreferencesTab(), PreferencesTab::permissions);
  EXPECT_FALSE(settings->localNetworkPromptCompleted()) << "a mouse-and-keyboard problem only selects the tab";

  setStates(*model, allowed, actionRequired);
  model->setSelectedPreferencesTab(PreferencesTab::general);
  // With only Local Network missing, the review also stores the prompt flag.
  model->preparePermissionReview();
  EXPECT_EQ(model->selectedPreferencesTab(), PreferencesTab::permissions);
  EXPECT_TRUE(settings->localNetworkPromptCompleted());
  // Because the flag is stored, the next activation probes again, leaving one probe pending.
  model->appBecameActive();
  EXPECT_EQ(localNetwork->waitingProbes(), 1u);
}

TEST_F(AppModelTest, TheRemovalAlertIsTitledByThePendingDevicesName) {
  auto model = make();
  // With no device pending deletion, the generic title is used.
  EXPECT_EQ(model->pendingDeviceDeletionAlertTitle(), L10n::string("remove_paired_device_title"));
  model->devices().setPendingDeviceDeletion(PendingDeviceDeletion{"id", "Test Phone"});
  // With a pending device, its name is put into the format's single placeholder.
  EXPECT_EQ(model->pendingDeviceDeletionAlertTitle(), L10n::format(l10n_format::removeDeviceNameTitle, "Test Phone"));
  EXPECT_NE(model->pendingDeviceDeletionAlertTitle().find("Test Phone"), std::string::npos);
}

TEST_F(AppModelTest, AChangeOfAnyPartIsAnnouncedByTheModel) {
  auto model = make();
  int willChange = 0;
  int didChange = 0;
  // Both signals are counted for each part; the counters are reset before every change.
  QObject::connect(model.get(), &AppModel::objectWillChange, [&] { ++willChange; });
  QObject::connect(model.get(), &AppModel::objectDidChange, [&] { ++didChange; });
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"settings", [&] { settings->setEnableMdns(false); }},
      {"onboarding", [&] { model->onboarding().setStep(OnboardingStep::accessibility); }},
      {"devices", [&] { model->devices().setSelectedDeviceID("a"); }},
      {"preferences", [&] { model->preferences().setSelectedTab(PreferencesTab::network); }},
      {"permissions", [&] { model->permissions().refresh(); }},
      {"host", [&] { host->setLastError("failed"); }},
  };
  for (const auto& [part, change] : changes) {
    SCOPED_TRACE(part);
    willChange = 0;
    didChange = 0;
    change();
    EXPECT_GT(willChange, 0);
    // Each change must announce itself before and after, equally often; for example, two
    // willChange signals need two didChange signals.
    EXPECT_EQ(didChange, willChange);
  }
}

TEST(MainSidebarItemTest, OnlyTheExactRawValueNamesAnItem) {
  EXPECT_EQ(mainSidebarItem("pairedDevices"), MainSidebarItem::pairedDevices);
  EXPECT_EQ(rawValue(MainSidebarItem::pairedDevices), "pairedDevices");
  // Only the exact raw value parses; a different capitalization, spaces instead of camel case, or
  // an empty string give nullopt.
  for (const char* other : {"PairedDevices", "paired devices", ""}) EXPECT_EQ(mainSidebarItem(other), std::nullopt);
}

}  // namespace
}  // namespace vemora
