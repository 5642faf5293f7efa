/*
 * Drives an OnboardingView placed in a plain window and checks what it shows and does at each
 * onboarding step. The fixture builds the window and lays the view in it edge to edge before each
 * test. The view reads its step and permission states from app.model and records through
 * app.telemetry. Tests change the step on the model, then read results from the model, the fakes'
 * call logs and the settings. Widgets are looked up by type on every use rather than held, so each
 * lookup sees the widgets of the current step.
 */
#include "HostMenuApp/Views/OnboardingView.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/OnboardingParts.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"
#include "TelemetryUI/OnboardingLegalFooter.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::processEventsFor;

class OnboardingViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view is parented to the window, so resetting the window in TearDown destroys the view
    // too. The window is shown so that isVisibleTo and the window's own isVisible give real
    // answers.
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new OnboardingView(*app.model, *app.telemetry, window.get());
    layout->addWidget(view);
    window->show();
  }
  void TearDown() override { window.reset(); }

  // The test treats the QPushButton that findChild returns under the view as the primary action
  // button.
  QPushButton* primaryButton() const { return view->findChild<QPushButton*>(); }
  OnboardingChromeButton* chromeButton() const { return view->findChild<OnboardingChromeButton*>(); }
  // Visibility is judged relative to the view, so the answer does not depend on the window itself
  // being on screen.
  bool footerShown() const { return view->findChild<OnboardingLegalFooter*>()->isVisibleTo(view); }
  // Return, as the window's default action, with the button's click played out.
  void pressReturn() {
    // The key goes to the view rather than to a button, so the view's own handling of Return is
    // under test. The 250 ms of event processing gives deferred work, such as a permission
    // request, time to land before the caller checks.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view, &key);
    processEventsFor(250ms);
  }
  // Counts the telemetry fake's record calls for the welcome step's reached event. The expected
  // text is rebuilt from the encoded event's name and its properties serialized with dump(), so
  // only that exact event matches.
  std::size_t footerRecords() const {
    const TelemetryEncodedEvent reached =
        TelemetryEvent::onboarding(TelemetrySetupStep::welcome, TelemetryProgress::reached).encoded();
    const std::string call = "record(" + reached.name + "," + reached.properties.dump() + ")";
    std::size_t count = 0;
    // Each comparison adds 1 on an exact match and 0 otherwise.
    for (const std::string& made : app.telemetry->calls()) count += made == call;
    return count;
  }

  // Declared before window and view, so it is built first and destroyed last, outliving the view
  // that holds references into its model and telemetry.
  test::ViewTestModel app;
  std::unique_ptr<QWidget> window;
  OnboardingView* view = nullptr;
};

TEST_F(OnboardingViewTest, ThePrimaryButtonFollowsTheStepAndThePermissionState) {
  using enum PermissionState;
  // One row per step and permission pair: the title key the primary button must show, whether it
  // is disabled, the step Return leads to and the permission requests it makes.
  struct Case {
    OnboardingStep step;
    PermissionState accessibility;
    PermissionState localNetwork;
    const char* titleKey;
    bool disabled;
    // What Return led to: the step after it, and the permission request made.
    OnboardingStep stepAfter;
    std::vector<std::string> requests;
  };
  using Step = OnboardingStep;
  const std::vector<Case> cases = {
      {Step::welcome, actionRequired, actionRequired, "common_get_started", false, Step::accessibility, {}},
      {Step::accessibility, checking, allowed, "common_checking_progress", true, Step::accessibility, {}},
      {Step::accessibility, allowed, actionRequired, "common_continue", false, Step::localNetwork, {}},
      {Step::accessibility,
       actionRequired,
       allowed,
       "common_check_again",
       false,
       Step::accessibility,
       {"requestPrompt()"}},
      {Step::localNetwork, allowed, allowed, "common_continue", false, Step::finished, {}},
      {Step::localNetwork,
       allowed,
       actionRequired,
       "common_check_again",
       false,
       Step::localNetwork,
       {"requestProbe()"}},
      {Step::finished, allowed, allowed, "onboarding_start_pairing_action", false, Step::finished, {}},
  };
  // Every row runs on the same view and model, so each row sets both permission states and the
  // step before checking. The last row, on the finished step, is what leaves onboarding completed
  // for the check after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(rawValue(c.step)) + " " + c.titleKey);
    app.setPermissionStates(c.accessibility, c.localNetwork);
    app.model->onboarding().setStep(c.step);
    EXPECT_EQ(primaryButton()->text().toStdString(), L10n::string(c.titleKey));
    EXPECT_EQ(primaryButton()->isEnabled(), !c.disabled);

    // Call logs only grow, so sizes taken before the press let just this press's requests be cut
    // out: accessibility calls first, then local network calls. For example, accessibility
    // actionRequired on its own step gives exactly {"requestPrompt()"} and stays on that step.
    const std::size_t accessibilityBefore = app.accessibility->calls().size();
    const std::size_t localNetworkBefore = app.localNetwork->calls().size();
    pressReturn();
    EXPECT_EQ(app.model->onboarding().step(), c.stepAfter);
    std::vector<std::string> requests = app.accessibility->calls();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(accessibilityBefore));
    const std::vector<std::string> localNetworkCalls = app.localNetwork->calls();
    requests.insert(requests.end(), localNetworkCalls.begin() + static_cast<std::ptrdiff_t>(localNetworkBefore),
                    localNetworkCalls.end());
    EXPECT_EQ(requests, c.requests);
    // Repeats finishProbe(false) until it returns false, so no probe started by this row is still
    // open in the next row.
    while (app.localNetwork->finishProbe(false)) {
    }
  }
  EXPECT_TRUE(app.settings->hasCompletedOnboarding()) << "the closing step's button completes onboarding";
}

TEST_F(OnboardingViewTest, TheFooterAndTheCloseControlBelongToTheWelcomeStepAndEachShowingRecords) {
  EXPECT_TRUE(footerShown());
  EXPECT_EQ(chromeButton()->accessibleName().toStdString(), L10n::string("common_close"));
  EXPECT_EQ(footerRecords(), 1u);

  // On every step after welcome, the footer is hidden and the chrome button is labelled Back.
  for (OnboardingStep step : {OnboardingStep::accessibility, OnboardingStep::localNetwork, OnboardingStep::finished}) {
    app.model->onboarding().setStep(step);
    EXPECT_FALSE(footerShown()) << rawValue(step);
    EXPECT_EQ(chromeButton()->accessibleName().toStdString(), L10n::string("common_back")) << rawValue(step);
  }
  // Back moves one step: from finished to localNetwork here, and later from accessibility to
  // welcome.
  chromeButton()->click();
  EXPECT_EQ(app.model->onboarding().step(), OnboardingStep::localNetwork);
  // Setting the step directly tests the last Back move without clicking through localNetwork.
  app.model->onboarding().setStep(OnboardingStep::accessibility);
  chromeButton()->click();
  EXPECT_EQ(app.model->onboarding().step(), OnboardingStep::welcome);
  EXPECT_TRUE(footerShown());
  EXPECT_EQ(footerRecords(), 2u) << "back on the welcome step, the footer is shown again";

  // Close shuts the window and leaves the step and the settings alone.
  chromeButton()->click();
  // Close only hides the window. The step stays welcome and onboarding is not marked completed.
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(app.model->onboarding().step(), OnboardingStep::welcome);
  EXPECT_FALSE(app.settings->hasCompletedOnboarding());
}

TEST_F(OnboardingViewTest, EveryStepShowsItsTextsWhole) {
  app.setPermissionStates(PermissionState::allowed, PermissionState::allowed);
  // Both permissions are allowed so every step can show its fullest content. The 10 ms lets queued
  // layout run before cutOffTexts lists any text that does not fit, which must be none.
  for (OnboardingStep step : allOnboardingSteps) {
    app.model->onboarding().setStep(step);
    processEventsFor(10ms);
    EXPECT_EQ(test::ViewTestModel::cutOffTexts(*view), std::vector<std::string>()) << rawValue(step);
  }
}

}  // namespace
}  // namespace vemora
