/*
 * Checks how OnboardingModel moves through the welcome, accessibility, localNetwork and finished
 * steps, given the two permission states held by a PermissionCoordinator. It also checks when the
 * model asks for a permission and which telemetry events it records. The fixture wires the
 * coordinator to the settings store and to fake accessibility and local network clients, and
 * setStates pushes the chosen states through all of them before each case. Model and telemetry
 * persist across the looped cases, so only the telemetry calls added during a case are compared.
 */
#include "HostMenuApp/ViewModels/OnboardingModel.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/Services/PermissionCoordinator.hpp"
#include "HostMenuApp/support/FakeTelemetry.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/PermissionStates.hpp"
#include "HostMenuApp/support/TestSettings.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::actionRequired;
using test::allowed;
using test::checking;

// Builds the string the fake telemetry records for one step event; event("welcome", "completed")
// gives record(onboarding_step,{"progress":"completed","step":"welcome"}).
std::string event(const std::string& step, const std::string& progress) {
  return R"(record(onboarding_step,{"progress":")" + progress + R"(","step":")" + step + R"("}))";
}

class OnboardingModelTest : public ::testing::Test {
 protected:
  void setStates(PermissionState accessibility, PermissionState localNetwork) {
    test::setPermissionStates(permissions, *settings, *accessibilityClient, *localNetworkClient, accessibility,
                              localNetwork);
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TestSettings storage;
  std::shared_ptr<SettingsStore> settings = storage.open();
  std::shared_ptr<test::FakeAccessibilityPermissionClient> accessibilityClient =
      std::make_shared<test::FakeAccessibilityPermissionClient>();
  // Kept as a raw pointer because the coordinator takes ownership through the unique_ptr below,
  // while setStates still reaches the fake through this pointer. It is declared before permissions
  // so it exists when that member is built.
  test::FakeLocalNetworkPermissionClient* localNetworkClient = new test::FakeLocalNetworkPermissionClient();
  PermissionCoordinator permissions{*settings, accessibilityClient,
                                    std::unique_ptr<LocalNetworkPermissionClient>(localNetworkClient), 60s, 120s};
  test::FakeTelemetry telemetry;
  // Declared after telemetry, which it holds by reference, so the telemetry object is built first.
  OnboardingModel model{telemetry};
};

TEST_F(OnboardingModelTest, ThePrimaryButtonMovesOnOrAsksForThePermissionAndOnlyARealChangeIsReported) {
  struct Case {
    OnboardingStep from;
    PermissionState accessibility;
    PermissionState localNetwork;
    OnboardingStep to;
    std::vector<PermissionKind> requested;
    std::vector<std::string> events;
  };
  // Welcome always moves on whatever the permissions are. A permission step moves on only when its
  // own permission is allowed; otherwise it requests that permission and records nothing, and
  // checking counts as not allowed. Finished does nothing.
  const std::vector<Case> cases = {
      {OnboardingStep::welcome,
       allowed,
       allowed,
       OnboardingStep::accessibility,
       {},
       {event("welcome", "completed"), event("accessibility", "reached")}},
      {OnboardingStep::welcome,
       actionRequired,
       actionRequired,
       OnboardingStep::accessibility,
       {},
       {event("welcome", "completed"), event("accessibility", "reached")}},
      {OnboardingStep::accessibility,
       checking,
       allowed,
       OnboardingStep::accessibility,
       {PermissionKind::accessibility},
       {}},
      {OnboardingStep::accessibility,
       actionRequired,
       allowed,
       OnboardingStep::accessibility,
       {PermissionKind::accessibility},
       {}},
      {OnboardingStep::accessibility,
       allowed,
       actionRequired,
       OnboardingStep::localNetwork,
       {},
       {event("accessibility", "completed"), event("localNetwork", "reached")}},
      {OnboardingStep::localNetwork,
       allowed,
       checking,
       OnboardingStep::localNetwork,
       {PermissionKind::localNetwork},
       {}},
      {OnboardingStep::localNetwork,
       actionRequired,
       actionRequired,
       OnboardingStep::localNetwork,
       {PermissionKind::localNetwork},
       {}},
      {OnboardingStep::localNetwork,
       actionRequired,
       allowed,
       OnboardingStep::finished,
       {},
       {event("localNetwork", "completed"), event("finished", "reached")}},
      {OnboardingStep::finished, actionRequired, actionRequired, OnboardingStep::finished, {}, {}},
  };
  for (const Case& c : cases) {
    // Permission states are printed as their integer values.
    SCOPED_TRACE(::testing::Message() << "from step " << rawValue(c.from) << ", accessibility "
                                      << static_cast<int>(c.accessibility) << ", local network "
                                      << static_cast<int>(c.localNetwork));
    setStates(c.accessibility, c.localNetwork);
    model.setStep(c.from);
    // Events from earlier cases stay in the fake, so the count before this press marks where this
    // case's events begin.
    const std::size_t before = telemetry.calls().size();
    std::vector<PermissionKind> requested;
    model.continueOnboarding(permissions, [&](PermissionKind kind) { requested.push_back(kind); });
    EXPECT_EQ(model.step(), c.to);
    EXPECT_EQ(requested, c.requested);
    std::vector<std::string> calls = telemetry.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.events);
  }
}

TEST_F(OnboardingModelTest, WalkingThroughWithBothPermissionsAllowedReportsEachStepInOrder) {
  setStates(allowed, allowed);
  // Fails the test if any permission is requested.
  auto refuse = [](PermissionKind) { FAIL() << "no permission is requested"; };
  // Three presses reach finished; the fourth, on finished, must change nothing and record no
  // event.
  for (int press = 0; press < 4; ++press) model.continueOnboarding(permissions, refuse);
  EXPECT_EQ(model.step(), OnboardingStep::finished);
  EXPECT_EQ(telemetry.calls(), (std::vector<std::string>{
                                   event("welcome", "completed"),
                                   event("accessibility", "reached"),
                                   event("accessibility", "completed"),
                                   event("localNetwork", "reached"),
                                   event("localNetwork", "completed"),
                                   event("finished", "reached"),
                               }));
}

TEST_F(OnboardingModelTest, ThePermissionStepsAreShownAgainOnlyWhileOnboardingIsIncomplete) {
  enum class Call { update, moveToFirstMissing };
  struct Case {
    const char* name;
    Call call;
    bool completed;
    OnboardingStep from;
    PermissionState accessibility;
    PermissionState localNetwork;
    OnboardingStep to;
  };
  // updateForCurrentPermissions acts only on the finished step while onboarding is incomplete,
  // returning to the first permission not allowed, with accessibility checked first.
  // moveToFirstMissing goes from any step to that permission, or to accessibility when none is
  // missing. Both do nothing once onboarding is completed.
  const std::vector<Case> cases = {
      {"closing step, Local Network still checking", Call::update, false, OnboardingStep::finished, allowed, checking,
       OnboardingStep::localNetwork},
      {"closing step, Accessibility missing comes first", Call::update, false, OnboardingStep::finished, actionRequired,
       checking, OnboardingStep::accessibility},
      {"closing step, both allowed", Call::update, false, OnboardingStep::finished, allowed, allowed,
       OnboardingStep::finished},
      {"closing step, onboarding completed", Call::update, true, OnboardingStep::finished, actionRequired,
       actionRequired, OnboardingStep::finished},
      {"an earlier step is left alone", Call::update, false, OnboardingStep::localNetwork, actionRequired,
       actionRequired, OnboardingStep::localNetwork},
      {"from welcome to the missing one", Call::moveToFirstMissing, false, OnboardingStep::welcome, allowed,
       actionRequired, OnboardingStep::localNetwork},
      {"Accessibility checking counts as missing", Call::moveToFirstMissing, false, OnboardingStep::finished, checking,
       allowed, OnboardingStep::accessibility},
      {"nothing missing: the Accessibility step", Call::moveToFirstMissing, false, OnboardingStep::finished, allowed,
       allowed, OnboardingStep::accessibility},
      {"onboarding completed", Call::moveToFirstMissing, true, OnboardingStep::welcome, actionRequired, actionRequired,
       OnboardingStep::welcome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setStates(c.accessibility, c.localNetwork);
    // Set in every case because the completed flag gates both calls.
    settings->setHasCompletedOnboarding(c.completed);
    model.setStep(c.from);
    if (c.call == Call::update) {
      model.updateForCurrentPermissions(*settings, permissions);
    } else {
      model.moveToFirstMissingPermissionStepIfOnboarding(*settings, permissions);
    }
    EXPECT_EQ(model.step(), c.to);
  }
  EXPECT_TRUE(telemetry.calls().empty()) << "only the primary button reports steps";
}

}  // namespace
}  // namespace vemora
