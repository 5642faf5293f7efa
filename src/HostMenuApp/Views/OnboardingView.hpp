#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "HostMenuApp/Models/OnboardingStep.hpp"
#include "HostMenuApp/Models/PermissionState.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vemora {

class AppModel;
class TelemetryReporting;
class OnboardingHeaderView;
class OnboardingHeroIconView;
class OnboardingLegalFooter;

// The first-run screens, the main window's content until onboarding is complete:
// welcome, control of mouse and keyboard, finding nearby devices and the closing
// summary, each with step dots, a large symbol, a title and message, the step's
// own content and one primary button (Return presses it while it is enabled).
//
// It follows the onboarding step and both permission states, redrawing whenever
// the root model announces a change. The welcome step carries the legal footer,
// which records its showing through `telemetry`. The header's close control
// closes the window this view is in; it touches neither the step nor the settings.
//
// Used on the GUI thread; `appModel` and `telemetry` must outlive it.
class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 760;
  static constexpr int height = 560;

  OnboardingView(AppModel& appModel, TelemetryReporting& telemetry, QWidget* parent = nullptr);
  ~OnboardingView() override;

  // The primary button's title, whether it is disabled, and its action, for the
  // step and permission states shown now.
  std::string primaryButtonTitle() const;
  bool isPrimaryButtonDisabled() const;
  void handlePrimaryAction();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void redraw();
  void closeWindow();
  void back();
  void showContent(OnboardingStep step);

  AppModel& appModel_;
  TelemetryReporting& telemetry_;
  OnboardingHeaderView* header_ = nullptr;
  OnboardingHeroIconView* hero_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QVBoxLayout* contentSlot_ = nullptr;
  QWidget* content_ = nullptr;
  OnboardingLegalFooter* footer_ = nullptr;
  QPushButton* primaryButton_ = nullptr;
  // What the screen was drawn for; it is drawn again only when this changes.
  struct Shown {
    OnboardingStep step;
    PermissionState accessibility;
    PermissionState localNetwork;
    std::optional<std::string> accessibilityErrorMessage;
    std::optional<std::string> localNetworkErrorMessage;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  std::optional<Shown> shown_;
};

}  // namespace vemora
