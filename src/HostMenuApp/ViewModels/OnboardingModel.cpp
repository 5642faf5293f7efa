/*
 * Moves the first-run flow from welcome through accessibility and local network to finished,
 * asking for a missing permission instead of moving on. Only the primary-button path reports to
 * telemetry, mapping each onboarding step to the matching telemetry step. The two
 * permission-driven jumps set the step without recording anything. Both jumps first check the
 * completion flag, so neither acts once onboarding is completed.
 */
#include "HostMenuApp/ViewModels/OnboardingModel.hpp"

#include <optional>

#include "HostMenuApp/Services/PermissionCoordinator.hpp"
#include "HostMenuApp/Services/TelemetryReporting.hpp"
#include "HostMenuApp/Stores/SettingsStore.hpp"

namespace vemora {

namespace {

TelemetrySetupStep setupStep(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome:
      return TelemetrySetupStep::welcome;
    case OnboardingStep::accessibility:
      return TelemetrySetupStep::accessibility;
    case OnboardingStep::localNetwork:
      return TelemetrySetupStep::localNetwork;
    case OnboardingStep::finished:
      return TelemetrySetupStep::finished;
  }
  // Reached only for a value that none of the listed enumerators matches.
  return TelemetrySetupStep::welcome;
}

// A checking state counts as missing.
std::optional<OnboardingStep> firstMissingPermissionStep(const PermissionCoordinator& permissions) {
  // Accessibility is checked first, so when both are missing the accessibility step wins.
  if (permissions.accessibility() != PermissionState::allowed) return OnboardingStep::accessibility;
  if (permissions.localNetwork() != PermissionState::allowed) return OnboardingStep::localNetwork;
  return std::nullopt;
}

}  // namespace

OnboardingModel::OnboardingModel(TelemetryReporting& telemetry, QObject* parent)
    : ObservableModel(parent), telemetry_(telemetry) {}

void OnboardingModel::continueOnboarding(const PermissionCoordinator& permissions,
                                         const std::function<void(PermissionKind)>& requestPermission) {
  // Kept so that a real change can be told from a stay: asking for a permission leaves the step
  // unchanged, and the finished step does nothing.
  const OnboardingStep oldStep = step_;
  switch (step_) {
    case OnboardingStep::welcome:
      setStep(OnboardingStep::accessibility);
      break;
    case OnboardingStep::accessibility:
      if (permissions.accessibility() == PermissionState::allowed) {
        setStep(OnboardingStep::localNetwork);
      } else {
        requestPermission(PermissionKind::accessibility);
      }
      break;
    case OnboardingStep::localNetwork:
      if (permissions.localNetwork() == PermissionState::allowed) {
        setStep(OnboardingStep::finished);
      } else {
        requestPermission(PermissionKind::localNetwork);
      }
      break;
    case OnboardingStep::finished:
      break;
  }
  // No events when the step stayed; for example, with accessibility not allowed, the request runs
  // and nothing is recorded.
  if (step_ == oldStep) return;
  telemetry_.record(TelemetryEvent::onboarding(setupStep(oldStep), TelemetryProgress::completed));
  telemetry_.record(TelemetryEvent::onboarding(setupStep(step_), TelemetryProgress::reached));
}

void OnboardingModel::updateForCurrentPermissions(const SettingsStore& settings,
                                                  const PermissionCoordinator& permissions) {
  // Acts only on the finished step. If the closing screen is up and, say, local network is no
  // longer allowed, it returns to that step.
  if (settings.hasCompletedOnboarding() || step_ != OnboardingStep::finished) return;
  if (std::optional<OnboardingStep> missing = firstMissingPermissionStep(permissions)) setStep(*missing);
}

void OnboardingModel::moveToFirstMissingPermissionStepIfOnboarding(const SettingsStore& settings,
                                                                   const PermissionCoordinator& permissions) {
  if (settings.hasCompletedOnboarding()) return;
  // With every permission allowed, this still lands on accessibility, not on finished.
  setStep(firstMissingPermissionStep(permissions).value_or(OnboardingStep::accessibility));
}

}  // namespace vemora
