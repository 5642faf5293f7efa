#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "HostMenuApp/Models/OnboardingStep.hpp"
#include "HostMenuApp/Models/PermissionKind.hpp"
#include "HostMenuApp/Models/PermissionState.hpp"
#include "HostMenuApp/Views/Symbols.hpp"

// The pieces the onboarding screens are made of. Each takes plain values.

namespace vemora {

// One dot per step; the active one is a wider capsule, it and those before it
// in the accent colour. Moving to another step slides over 0.2 s.
class StepIndicatorView : public QWidget {
 public:
  StepIndicatorView(int activeIndex, int count, QWidget* parent = nullptr);

  void setActiveIndex(int activeIndex);
  int activeIndex() const { return activeIndex_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int activeIndex_;
  int count_;
  // Where the wide capsule is drawn now: the active index, or between two while sliding.
  qreal position_;
  QVariantAnimation slide_;
};

// The round control at the header's leading edge.
class OnboardingChromeButton : public QAbstractButton {
 public:
  explicit OnboardingChromeButton(QWidget* parent = nullptr);

  void setSymbol(Symbol symbol);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  Symbol symbol_ = Symbol::xmark;
};

// The 56-pixel header: close (welcome) or back, the step dots centred, and on
// the last step a checkmark at the trailing edge.
class OnboardingHeaderView : public QWidget {
 public:
  OnboardingHeaderView(std::function<void()> close, std::function<void()> back, QWidget* parent = nullptr);

  void setStep(OnboardingStep step);
  OnboardingChromeButton* button() const { return button_; }
  StepIndicatorView* indicator() const { return indicator_; }
  QLabel* checkmark() const { return checkmark_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  OnboardingStep step_ = OnboardingStep::welcome;
  OnboardingChromeButton* button_ = nullptr;
  StepIndicatorView* indicator_ = nullptr;
  QLabel* checkmark_ = nullptr;
};

// The step's large symbol, white on an accent-coloured tile.
class OnboardingHeroIconView : public QLabel {
 public:
  explicit OnboardingHeroIconView(QWidget* parent = nullptr);

  void setStep(OnboardingStep step);

 private:
  std::optional<OnboardingStep> step_;
};

// A spinner while checking, a green check when allowed, then the state's text.
QWidget* makePermissionStatusLabel(PermissionState state, QWidget* parent);

// The card of a permission step, with the error text under it when there is one.
QWidget* makePermissionOnboardingPanel(PermissionKind kind, PermissionState state,
                                       const std::optional<std::string>& errorMessage, QWidget* parent);

// Both permissions and their states, on the closing screen.
QWidget* makeOnboardingFinishedSummary(PermissionState accessibilityState, PermissionState localNetworkState,
                                       QWidget* parent);

}  // namespace vemora
