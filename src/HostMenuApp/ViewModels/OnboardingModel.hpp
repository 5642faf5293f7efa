#pragma once

#include <functional>

#include "HostMenuApp/Models/OnboardingStep.hpp"
#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Support/ObservableModel.hpp"

namespace vemora {

class PermissionCoordinator;
class SettingsStore;
class TelemetryReporting;

// The first-run step machine behind the onboarding screens. It holds only the
// step: it reads the permission states and the completion flag but writes
// neither. Asking for a permission is left to the caller's action, and finishing
// onboarding to the root model. Each step change made with the primary button is
// reported to telemetry. Used on the GUI thread.
class OnboardingModel : public ObservableModel {
  Q_OBJECT

 public:
  // Starts at the welcome step. `telemetry` must outlive the model.
  explicit OnboardingModel(TelemetryReporting& telemetry, QObject* parent = nullptr);

  OnboardingStep step() const { return step_; }
  // The header's back control and the settings window's show-welcome action.
  void setStep(OnboardingStep step) { publish(step_, step); }

  // The primary button: one step forward, or, on a permission step whose
  // permission is not allowed, `requestPermission` with it (the step stays). A
  // real change records the old step completed, then the new one reached.
  void continueOnboarding(const PermissionCoordinator& permissions,
                          const std::function<void(PermissionKind)>& requestPermission);

  // Leaves the closing step for the first missing permission while onboarding is
  // not completed.
  void updateForCurrentPermissions(const SettingsStore& settings, const PermissionCoordinator& permissions);

  // While onboarding is not completed, shows the first missing permission (the
  // Accessibility step when none is missing), from any step.
  void moveToFirstMissingPermissionStepIfOnboarding(const SettingsStore& settings,
                                                    const PermissionCoordinator& permissions);

 private:
  TelemetryReporting& telemetry_;
  OnboardingStep step_ = OnboardingStep::welcome;
};

}  // namespace vemora
