#pragma once

#include <optional>

#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The first-run screens, in the order the user walks through them; the raw value
// is the step's identity.
enum class OnboardingStep : int {
  welcome = 0,
  accessibility = 1,
  localNetwork = 2,
  finished = 3,
};

inline constexpr auto allOnboardingSteps = allCasesOf<OnboardingStep, 4>();

constexpr int rawValue(OnboardingStep step) { return static_cast<int>(step); }

// The step of raw value 0 to 3; none for any other number.
constexpr std::optional<OnboardingStep> onboardingStep(int rawValue) {
  if (rawValue < 0 || rawValue >= static_cast<int>(allOnboardingSteps.size())) return std::nullopt;
  return static_cast<OnboardingStep>(rawValue);
}

// The step before this one; none for the welcome step.
constexpr std::optional<OnboardingStep> previous(OnboardingStep step) { return onboardingStep(rawValue(step) - 1); }

}  // namespace vemora
