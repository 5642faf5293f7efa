/*
 * Tests PermissionCoordinator, which tracks accessibility and local network permission states
 * through injected clients, settings and timers. The fixture builds a coordinator over fresh
 * settings, a fake accessibility client shared with the test and a fake local network client the
 * coordinator owns, keeping a raw pointer to it for finishing probes and reading calls. Probe
 * outcomes reach the coordinator through the Qt event loop, so tests pump events until a callback
 * fires or a state appears. Accessibility polling is seen through the fake's trustChecks counter,
 * which must stop growing once a poll has ended.
 */
#include "HostMenuApp/Services/PermissionCoordinator.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "HostMenuApp/Services/GrantedAccessibilityPermissionClient.hpp"
#include "HostMenuApp/Services/GrantedLocalNetworkPermissionClient.hpp"
#include "HostMenuApp/support/FakePermissionClients.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::processEventsFor;
using test::processEventsUntil;

class PermissionCoordinatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<PermissionCoordinator> make(std::chrono::nanoseconds pollInterval = 10ms,
                                              std::chrono::nanoseconds pollTimeout = 60s) {
    // The coordinator takes ownership; the raw pointer is valid only while that coordinator lives,
    // and each make() repoints it.
    auto localNetworkOwner = std::make_unique<test::FakeLocalNetworkPermissionClient>();
    localNetwork = localNetworkOwner.get();
    // Copied before construction, so tests set the fixture flag before calling make().
    localNetwork->discoveryOnly = localNetworkGuardsDiscoveryOnly;
    return std::make_unique<PermissionCoordinator>(*settings, accessibility, std::move(localNetworkOwner), pollInterval,
                                                   pollTimeout);
  }

  // Runs a forced verification whose probe gives `works`.
  void verify(PermissionCoordinator& coordinator, bool works) {
    std::optional<bool> allowed;
    // Forcing makes the coordinator probe even with the prompt flag unset, as the last refresh
    // case relies on; finishProbe must then find the waiting probe.
    coordinator.verifyLocalNetworkIfNeeded(true, [&](bool value) { allowed = value; });
    ASSERT_TRUE(localNetwork->finishProbe(works));
    ASSERT_TRUE(processEventsUntil([&] { return allowed.has_value(); }));
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TestSettings storage;
  std::shared_ptr<SettingsStore> settings = storage.open();
  std::shared_ptr<test::FakeAccessibilityPermissionClient> accessibility =
      std::make_shared<test::FakeAccessibilityPermissionClient>();
  test::FakeLocalNetworkPermissionClient* localNetwork = nullptr;
  bool localNetworkGuardsDiscoveryOnly = false;
};

TEST_F(PermissionCoordinatorTest, ARefreshReadsTrustAndDerivesLocalNetworkFromThePromptFlagAndThisRunsProbe) {
  struct Case {
    const char* name;
    bool trusted;
    bool promptCompleted;
    std::optional<bool> probedInThisRun;
    PermissionState accessibility;
    PermissionState localNetwork;
  };
  const std::vector<Case> cases = {
      {"first run", false, false, std::nullopt, PermissionState::actionRequired, PermissionState::actionRequired},
      {"trusted, prompt stored, not yet probed", true, true, std::nullopt, PermissionState::allowed,
       PermissionState::checking},
      {"probed and working", true, true, true, PermissionState::allowed, PermissionState::allowed},
      {"probed and failing: checking again until the next probe", true, true, false, PermissionState::allowed,
       PermissionState::checking},
      {"probe worked, but the prompt flag was cleared since", false, false, true, PermissionState::actionRequired,
       PermissionState::actionRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before make() and set to the case's value only after the optional probe, so a
    // refresh can meet a probe result from before the flag changed.
    settings->setLocalNetworkPromptCompleted(false);
    accessibility->trusted = c.trusted;
    auto coordinator = make();
    if (c.probedInThisRun) verify(*coordinator, *c.probedInThisRun);
    settings->setLocalNetworkPromptCompleted(c.promptCompleted);
    // Per the table, local network reads actionRequired while the flag is unset whatever the probe
    // said, checking when set but not proved working in this run, and allowed only after a working
    // probe.
    coordinator->refresh();
    EXPECT_EQ(coordinator->accessibility(), c.accessibility);
    EXPECT_EQ(coordinator->localNetwork(), c.localNetwork);
  }
}

TEST_F(PermissionCoordinatorTest, AVerificationProbesOnlyWhenDueAndOnceSuccessfulNotAgainInThisRun) {
  auto coordinator = make();
  std::optional<bool> allowed;

  // Never asked: nothing is probed unless forced.
  coordinator->verifyLocalNetworkIfNeeded(false, [&](bool value) { allowed = value; });
  // Flag unset and not forced: answered false at once, with no probe.
  EXPECT_EQ(allowed, false);
  EXPECT_TRUE(localNetwork->calls().empty());

  settings->setLocalNetworkPromptCompleted(true);
  allowed.reset();
  coordinator->verifyLocalNetworkIfNeeded(false, [&](bool value) { allowed = value; });
  // With the flag set, the state turns to checking and the callback waits for the probe.
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::checking);
  EXPECT_FALSE(allowed.has_value()) << "the outcome waits for the probe";
  ASSERT_TRUE(localNetwork->finishProbe(true));
  ASSERT_TRUE(processEventsUntil([&] { return allowed.has_value(); }));
  EXPECT_EQ(allowed, true);
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::allowed);

  // Verified in this run: answered without a probe.
  allowed.reset();
  coordinator->verifyLocalNetworkIfNeeded(false, [&](bool value) { allowed = value; });
  EXPECT_EQ(allowed, true);
  // Still one probe: an earlier success answers later unforced calls of the same coordinator.
  EXPECT_EQ(localNetwork->calls().size(), 1u);
}

TEST_F(PermissionCoordinatorTest, AFailedProbeLeavesLocalNetworkToBeProbedAgainByTheNextVerification) {
  settings->setLocalNetworkPromptCompleted(true);
  auto coordinator = make();
  verify(*coordinator, false);
  // Right after the failure the state is actionRequired; a refresh returns it to checking, and an
  // unforced verification probes again because no success was recorded.
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::actionRequired);
  EXPECT_TRUE(settings->localNetworkPromptCompleted()) << "a failure does not take the user's answer back";

  coordinator->refresh();
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::checking);
  coordinator->verifyLocalNetworkIfNeeded(false);
  EXPECT_EQ(localNetwork->waitingProbes(), 1u);
}

TEST_F(PermissionCoordinatorTest, ALocalNetworkRequestStoresThePromptFlagFirstAndShowsSettingsOnlyWhenTheProbeFails) {
  for (bool works : {false, true}) {
    SCOPED_TRACE(works ? "probe works" : "probe fails");
    settings->setLocalNetworkPromptCompleted(false);
    auto coordinator = make();
    bool done = false;
    coordinator->request(PermissionKind::localNetwork, [&] { done = true; });
    // The flag is stored inside request() itself; only a failing probe adds the openSettings()
    // call.
    EXPECT_TRUE(settings->localNetworkPromptCompleted()) << "stored before the probe ends";
    EXPECT_EQ(coordinator->localNetwork(), PermissionState::checking);
    ASSERT_TRUE(localNetwork->finishProbe(works));
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_EQ(coordinator->localNetwork(), works ? PermissionState::allowed : PermissionState::actionRequired);
    EXPECT_TRUE(settings->localNetworkPromptCompleted());
    std::vector<std::string> expected = {"requestProbe()"};
    if (!works) expected.push_back("openSettings()");
    EXPECT_EQ(localNetwork->calls(), expected);
  }
}

TEST_F(PermissionCoordinatorTest, AnAccessibilityRequestWhenTrustedStillPromptsAndStartsNoPoll) {
  accessibility->trusted = true;
  auto coordinator = make();
  bool done = false;
  coordinator->request(PermissionKind::accessibility, [&] { done = true; });
  // done is already true on return: a trusted client needs no poll, though the prompt is still
  // requested.
  EXPECT_TRUE(done);
  EXPECT_EQ(coordinator->accessibility(), PermissionState::allowed);
  EXPECT_EQ(accessibility->calls(), std::vector<std::string>{"requestPrompt()"});
  // An unchanged count after 100 ms of events shows no timer is checking trust.
  const int checks = accessibility->trustChecks;
  processEventsFor(100ms);
  EXPECT_EQ(accessibility->trustChecks, checks) << "no poll runs";
}

TEST_F(PermissionCoordinatorTest, ThePollSeesALaterGrantAndARefreshMeanwhileDoesNotStopIt) {
  auto coordinator = make(10ms);
  coordinator->request(PermissionKind::accessibility);
  EXPECT_EQ(coordinator->accessibility(), PermissionState::checking);
  processEventsFor(50ms);

  // The window was shown again meanwhile: the state is read, and the poll goes on.
  coordinator->refresh();
  EXPECT_EQ(coordinator->accessibility(), PermissionState::actionRequired);
  const int checks = accessibility->trustChecks;
  processEventsFor(50ms);
  EXPECT_GT(accessibility->trustChecks, checks);

  accessibility->trusted = true;
  // Once trusted, the poll sets allowed with no error text and stops; 1000 ms leaves room for many
  // 10 ms polls.
  ASSERT_TRUE(processEventsUntil([&] { return coordinator->accessibility() == PermissionState::allowed; }, 1000ms));
  EXPECT_FALSE(coordinator->accessibilityErrorMessage().has_value());
  const int checksAfterGrant = accessibility->trustChecks;
  processEventsFor(50ms);
  EXPECT_EQ(accessibility->trustChecks, checksAfterGrant) << "the poll ended with the grant";
}

TEST_F(PermissionCoordinatorTest, APollThatTimesOutLeavesActionRequiredAndChecksNoMore) {
  // With 10 ms polls and a 100 ms time-out, the poll gives up after roughly ten checks, leaving
  // actionRequired without text.
  auto coordinator = make(10ms, 100ms);
  coordinator->request(PermissionKind::accessibility);
  ASSERT_TRUE(
      processEventsUntil([&] { return coordinator->accessibility() == PermissionState::actionRequired; }, 2000ms));
  EXPECT_FALSE(coordinator->accessibilityErrorMessage().has_value()) << "a time-out sets no text";
  const int checks = accessibility->trustChecks;
  processEventsFor(50ms);
  EXPECT_EQ(accessibility->trustChecks, checks);
}

TEST_F(PermissionCoordinatorTest, ACoordinatorDestroyedWhilePollingEndsItsPoll) {
  auto coordinator = make(10ms);
  coordinator->request(PermissionKind::accessibility);
  // The fixture still holds the fake client, so any check after the coordinator is gone would be
  // counted.
  coordinator.reset();
  const int checks = accessibility->trustChecks;
  processEventsFor(50ms);
  EXPECT_EQ(accessibility->trustChecks, checks);
}

TEST_F(PermissionCoordinatorTest, WithTheGrantedClientsEveryRequestSucceeds) {
  // The granted clients report trust and a working probe, so accessibility is allowed from
  // construction and a local network request completes through events.
  PermissionCoordinator coordinator(*settings, std::make_shared<GrantedAccessibilityPermissionClient>(),
                                    std::make_unique<GrantedLocalNetworkPermissionClient>(), 10ms, 60s);
  EXPECT_EQ(coordinator.accessibility(), PermissionState::allowed);
  bool done = false;
  coordinator.request(PermissionKind::localNetwork, [&] { done = true; });
  ASSERT_TRUE(processEventsUntil([&] { return done; }));
  EXPECT_EQ(coordinator.localNetwork(), PermissionState::allowed);
}

TEST_F(PermissionCoordinatorTest, WhereLocalNetworkGuardsDiscoveryOnlyItCountsAsAllowedWhileDiscoveryIsOff) {
  // Discovery-only client with mDNS off: local network does not matter, so it reads allowed, a
  // forced verification answers true, and a request neither probes nor opens settings.
  localNetworkGuardsDiscoveryOnly = true;
  settings->setEnableMdns(false);
  auto coordinator = make();
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::allowed) << "never asked, and not needed";

  std::optional<bool> allowed;
  coordinator->verifyLocalNetworkIfNeeded(true, [&](bool value) { allowed = value; });
  EXPECT_EQ(allowed, true);
  bool done = false;
  coordinator->request(PermissionKind::localNetwork, [&] { done = true; });
  ASSERT_TRUE(processEventsUntil([&] { return done; }));
  EXPECT_EQ(localNetwork->calls(), std::vector<std::string>{}) << "nothing is probed, no settings shown";

  // Discovery on: it matters again, which is announced; other settings are not.
  int announced = 0;
  QObject::connect(coordinator.get(), &PermissionCoordinator::localNetworkConditionsChanged, [&] { ++announced; });
  // Only the switch turning on announces; setting it on again, or another setting, does not, so
  // announced stays 1.
  settings->setEnableMdns(true);
  settings->setHostName("Studio");
  settings->setEnableMdns(true);
  EXPECT_EQ(announced, 1);
  coordinator->refresh();
  // The earlier request stored the prompt flag, so with discovery on the state is checking rather
  // than actionRequired.
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::checking) << "the prompt flag is stored by the request";
  coordinator->verifyLocalNetworkIfNeeded(false);
  // Switched off while that probe runs: its failure no longer decides anything.
  settings->setEnableMdns(false);
  ASSERT_TRUE(localNetwork->finishProbe(false));
  ASSERT_TRUE(processEventsUntil([&] { return coordinator->localNetwork() == PermissionState::allowed; }));
  EXPECT_EQ(announced, 2);

  // The discovery service starting is announced on the GUI thread, whatever
  // thread the desktop's watch saw it on.
  std::thread([&] { localNetwork->serviceStarted(); }).join();
  EXPECT_TRUE(processEventsUntil([&] { return announced == 3; }));
}

TEST_F(PermissionCoordinatorTest, WhereLocalNetworkGuardsMoreThanDiscoveryTheSwitchChangesNothing) {
  settings->setEnableMdns(false);
  auto coordinator = make();
  // Without the discovery-only flag local network stays required with mDNS off, and switching mDNS
  // announces nothing.
  EXPECT_EQ(coordinator->localNetwork(), PermissionState::actionRequired);
  int announced = 0;
  QObject::connect(coordinator.get(), &PermissionCoordinator::localNetworkConditionsChanged, [&] { ++announced; });
  settings->setEnableMdns(true);
  settings->setEnableMdns(false);
  EXPECT_EQ(announced, 0);
}

TEST_F(PermissionCoordinatorTest, ARequestThatFindsAPermissionMissingShowsTheClientsGuidanceUntilItIsAllowed) {
  accessibility->guidanceText = "no display with XTEST";
  auto coordinator = make(10ms);
  localNetwork->guidanceText = "no discovery service";

  // Mouse and keyboard: nothing could grant it meanwhile, so it is not polled for.
  coordinator->request(PermissionKind::accessibility);
  EXPECT_EQ(coordinator->accessibility(), PermissionState::actionRequired);
  EXPECT_EQ(coordinator->accessibilityErrorMessage(), "no display with XTEST");
  const int checks = accessibility->trustChecks;
  processEventsFor(50ms);
  EXPECT_EQ(accessibility->trustChecks, checks) << "no poll runs";
  accessibility->trusted = true;
  coordinator->refresh();
  EXPECT_EQ(coordinator->accessibilityErrorMessage(), std::nullopt);

  // Nearby devices: after the failed probe, beside the settings the client shows.
  bool done = false;
  coordinator->request(PermissionKind::localNetwork, [&] { done = true; });
  // Local network guidance appears only after the probe fails and settings are opened; a later
  // working probe through verify() clears it.
  EXPECT_EQ(coordinator->localNetworkErrorMessage(), std::nullopt) << "not before the probe has failed";
  ASSERT_TRUE(localNetwork->finishProbe(false));
  ASSERT_TRUE(processEventsUntil([&] { return done; }));
  EXPECT_EQ(coordinator->localNetworkErrorMessage(), "no discovery service");
  EXPECT_EQ(localNetwork->calls(), (std::vector<std::string>{"requestProbe()", "openSettings()"}));
  verify(*coordinator, true);
  EXPECT_EQ(coordinator->localNetworkErrorMessage(), std::nullopt);
}

}  // namespace
}  // namespace vemora
