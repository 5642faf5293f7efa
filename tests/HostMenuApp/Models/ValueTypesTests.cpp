/*
 * Checks the models' small value types: the ordered list of onboarding steps, with raw values that
 * round-trip and each step's previous one; the exact raw names permission kinds accept; and that
 * permission titles, descriptions and state labels are the localized strings of their keys.
 */
#include <gtest/gtest.h>

#include "HostMenuApp/Models/OnboardingStep.hpp"
#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Models/PermissionState.hpp"
#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {
namespace {

TEST(OnboardingStep, StepsRunFromWelcomeToFinishedByRawValue) {
  EXPECT_EQ(allOnboardingSteps, (std::array{OnboardingStep::welcome, OnboardingStep::accessibility,
                                            OnboardingStep::localNetwork, OnboardingStep::finished}));
  for (OnboardingStep step : allOnboardingSteps) EXPECT_EQ(onboardingStep(rawValue(step)), step);
  // A raw value just past the last step, or below zero, gives no step.
  EXPECT_EQ(onboardingStep(4), std::nullopt);
  EXPECT_EQ(onboardingStep(-1), std::nullopt);
  // The first step has no previous step.
  EXPECT_EQ(previous(OnboardingStep::welcome), std::nullopt);
  EXPECT_EQ(previous(OnboardingStep::accessibility), OnboardingStep::welcome);
  EXPECT_EQ(previous(OnboardingStep::finished), OnboardingStep::localNetwork);
}

TEST(PermissionKind, RawValuesAreTheExactCaseNames) {
  EXPECT_EQ(allPermissionKinds, (std::array{PermissionKind::accessibility, PermissionKind::localNetwork}));
  EXPECT_EQ(permissionKind("accessibility"), PermissionKind::accessibility);
  EXPECT_EQ(permissionKind("localNetwork"), PermissionKind::localNetwork);
  // Matching is exact: other letter cases, snake case and the empty string are refused.
  for (const char* refused : {"Accessibility", "LocalNetwork", "", "local_network"}) {
    EXPECT_EQ(permissionKind(refused), std::nullopt) << refused;
  }
}

TEST(PermissionValues, TextsComeFromTheirKeys) {
  struct Case {
    std::string text;
    const char* key;
  };
  const std::vector<Case> cases = {
      {title(PermissionKind::accessibility), "permission_mouse_keyboard_name"},
      {title(PermissionKind::localNetwork), "permission_nearby_devices_name"},
      {settingsDescription(PermissionKind::accessibility), "onboarding_mouse_keyboard_body"},
      {settingsDescription(PermissionKind::localNetwork), "onboarding_nearby_devices_body"},
      {label(PermissionState::checking), "common_checking_progress"},
      {label(PermissionState::allowed), "common_ready"},
      {label(PermissionState::actionRequired), "common_needs_setup"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, L10n::string(c.key));
    // Also requires the text to differ from its key, so the key passing through unchanged as the
    // text fails.
    EXPECT_NE(c.text, c.key);
  }
}

}  // namespace
}  // namespace vemora
