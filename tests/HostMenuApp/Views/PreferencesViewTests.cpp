/*
 * Tests the tabs of PreferencesView against the shared test model. Covered are toggles that ask
 * for confirmation, settings written straight to storage, the login-item error, the permission
 * rows and the data-folder button. Widgets are found by their localized text through withText, or
 * by type inside a tab's pane. Alerts are read through shownAlert and answered by button text.
 * Results are checked in three places: the live settings, a fresh read of storage via
 * app.storage.open(), and the host's call log sliced from a size recorded earlier.
 */
#include "HostMenuApp/Views/PreferencesView.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// Turns a localization key into the text the widgets show, for direct comparison with QString.
QString text(std::string_view key) { return QString::fromStdString(L10n::string(key)); }

template <class Widget>
Widget* withText(const QWidget& parent, std::string_view key) {
  // Returns the first child of the given type, in findChildren order, whose text equals the
  // localized key, or nullptr if none does.
  for (Widget* widget : parent.findChildren<Widget*>()) {
    if (widget->text() == text(key)) return widget;
  }
  return nullptr;
}

class PreferencesViewTest : public ::testing::Test {
 protected:
  // Shown so that isVisibleTo checks on the panes reflect what is on screen.
  PreferencesViewTest() { view.show(); }

  // The tab index is taken as the PreferencesTab value's integer, so this lookup assumes the enum
  // order matches the tab order.
  QWidget& pane(PreferencesTab tab) const { return *view.tabs().widget(static_cast<int>(tab)); }

  // The one alert that is up: its title, message, and the titles of its cancel
  // button and then of its other button (the desktop's style decides where each
  // stands).
  static std::vector<std::string> shownAlert() {
    std::vector<QMessageBox*> alerts = test::ViewTestModel::visibleAlerts();
    // Anything but exactly one alert returns a one-element vector naming the count, so the
    // mismatch shows in the failure output.
    if (alerts.size() != 1) return {"alerts up: " + std::to_string(alerts.size())};
    std::vector<std::string> shown{alerts[0]->text().toStdString(), alerts[0]->informativeText().toStdString()};
    QList<QAbstractButton*> buttons = alerts[0]->buttons();
    // stable_partition moves reject-role buttons to the front and keeps the rest in order, which
    // makes the expected list independent of how the style arranges the buttons.
    std::stable_partition(buttons.begin(), buttons.end(), [&](QAbstractButton* button) {
      return alerts[0]->buttonRole(button) == QMessageBox::RejectRole;
    });
    for (QAbstractButton* button : buttons) shown.push_back(button->text().toStdString());
    return shown;
  }
  static void answer(std::string_view key) {
    for (QAbstractButton* button : test::ViewTestModel::visibleAlerts().at(0)->buttons()) {
      // Clicks every button whose text matches, then gives the click's effects 20 ms to land.
      if (button->text() == text(key)) button->click();
    }
    test::processEventsFor(20ms);
  }

  test::ViewTestModel app;
  // Built after app, whose model it takes by reference, because members are initialized in
  // declaration order.
  PreferencesView view{*app.model};
};

TEST_F(PreferencesViewTest, FasterResponseIsWrittenOnlyOnceTheAlertConfirmsIt) {
  struct Case {
    bool stored;
    const char* title;
    const char* body;
    const char* confirm;
  };
  // One case per direction. With stored false, the click asks to turn on: Cancel leaves settings,
  // storage, checkbox and host log untouched, and confirming writes true and sends exactly
  // setLowLatencyMouseEnabled(true).
  for (const Case& c : {Case{false, "faster_response_on_title", "faster_response_on_body", "common_turn_on"},
                        Case{true, "faster_response_off_title", "faster_response_off_body", "common_turn_off"}}) {
    SCOPED_TRACE(c.title);
    app.settings->setLowLatencyMouseEnabled(c.stored);
    auto* toggle = withText<QCheckBox>(pane(PreferencesTab::general), "settings_faster_response");
    const std::size_t before = app.host->calls().size();

    toggle->click();
    EXPECT_EQ(shownAlert(), (std::vector<std::string>{L10n::string(c.title), L10n::string(c.body),
                                                      L10n::string("common_cancel"), L10n::string(c.confirm)}));
    // While the alert is up, the checkbox keeps showing the stored value.
    EXPECT_EQ(toggle->isChecked(), c.stored) << "the stored value until confirmed";
    answer("common_cancel");
    EXPECT_EQ(app.settings->lowLatencyMouseEnabled(), c.stored);
    EXPECT_EQ(app.storage.open()->lowLatencyMouseEnabled(), c.stored) << "nothing written";
    EXPECT_EQ(toggle->isChecked(), c.stored);
    EXPECT_TRUE(app.hostCallsSince(before).empty());

    toggle->click();
    answer(c.confirm);
    EXPECT_EQ(app.storage.open()->lowLatencyMouseEnabled(), !c.stored);
    EXPECT_EQ(toggle->isChecked(), !c.stored);
    // The slice from before holds only the confirmed call, since Cancel sent nothing to the host.
    EXPECT_EQ(app.hostCallsSince(before), std::vector<std::string>{std::string("setLowLatencyMouseEnabled(") +
                                                                   (c.stored ? "false" : "true") + ")"});
  }
}

TEST_F(PreferencesViewTest, DiscoveryGoesOnAtOnceAndOffOnlyAfterTheAlert) {
  auto* toggle = withText<QCheckBox>(pane(PreferencesTab::network), "automatic_discovery_toggle");
  ASSERT_TRUE(app.settings->enableMdns());
  const std::size_t before = app.host->calls().size();

  // Turning discovery off asks first, and the checkbox stays on while the alert is up.
  toggle->click();
  EXPECT_EQ(shownAlert(), (std::vector<std::string>{L10n::string("automatic_discovery_off_title"),
                                                    L10n::string("automatic_discovery_off_body"),
                                                    L10n::string("common_cancel"), L10n::string("common_turn_off")}));
  EXPECT_TRUE(toggle->isChecked());
  answer("common_cancel");
  EXPECT_TRUE(app.storage.open()->enableMdns());
  EXPECT_TRUE(app.hostCallsSince(before).empty());

  toggle->click();
  answer("common_turn_off");
  EXPECT_FALSE(app.storage.open()->enableMdns());
  EXPECT_FALSE(toggle->isChecked());

  // Turning it back on needs no alert. Storage reads true again, and the host log holds the off
  // call and then the on call.
  toggle->click();
  EXPECT_TRUE(test::ViewTestModel::visibleAlerts().empty());
  EXPECT_TRUE(app.storage.open()->enableMdns());
  EXPECT_EQ(app.hostCallsSince(before),
            (std::vector<std::string>{"setMdnsAdvertisingEnabled(false)", "setMdnsAdvertisingEnabled(true)"}));
}

TEST_F(PreferencesViewTest, EveryKeystrokeOfTheComputerNameIsStored) {
  view.tabs().setCurrentIndex(0);
  auto* field = pane(PreferencesTab::general).findChild<QLineEdit*>();
  // Selecting all and deleting stores the empty name. Each later keystroke is stored at once,
  // spaces included.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(app.storage.open()->hostName(), "") << "the empty name is stored too";
  QTest::keyClick(field, 'A');
  EXPECT_EQ(app.storage.open()->hostName(), "A");
  QTest::keyClicks(field, "b ");
  EXPECT_EQ(app.storage.open()->hostName(), "Ab ") << "untrimmed";

  // A name set through the settings is shown in the field.
  app.settings->setHostName("Studio");
  EXPECT_EQ(field->text(), QStringLiteral("Studio"));
  // The debounced name change holds the models until it has run.
  test::processEventsFor(100ms);
}

TEST_F(PreferencesViewTest, ShowWelcomeAgainResetsBothFlagsAndTheStep) {
  app.settings->setHasCompletedOnboarding(true);
  app.settings->setLocalNetworkPromptCompleted(true);
  app.model->onboarding().setStep(OnboardingStep::finished);
  view.tabs().setCurrentIndex(0);

  // Show Welcome clears both onboarding flags in storage and resets the step to welcome, while the
  // preferences stay open on the general tab.
  withText<QPushButton>(pane(PreferencesTab::general), "settings_show_welcome")->click();
  EXPECT_FALSE(app.storage.open()->hasCompletedOnboarding());
  EXPECT_FALSE(app.storage.open()->localNetworkPromptCompleted());
  EXPECT_EQ(app.model->onboarding().step(), OnboardingStep::welcome);
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.tabs().currentIndex(), 0);

  // Open Folder makes one call to the file viewer fake.
  withText<QPushButton>(pane(PreferencesTab::general), "settings_open_folder")->click();
  EXPECT_EQ(app.fileViewer->calls().size(), 1u);
}

TEST_F(PreferencesViewTest, TheStartupRowShowsTheLoginItemErrorWhileThereIsOne) {
  QWidget& general = pane(PreferencesTab::general);
  auto* toggle = withText<QCheckBox>(general, "settings_open_at_login");
  // The fake starts unregistered, the model reads that state, and the next register call is set to
  // throw.
  app.loginItems->status = test::FakeLoginItems::Status::notRegistered;
  app.model->preferences().readOpenAtLogin();
  app.loginItems->failNext("register", std::runtime_error("refused"));
  toggle->click();
  // After the failed register, the checkbox follows what the login item reports, not the click.
  EXPECT_FALSE(toggle->isChecked()) << "what the login item reports";
  auto error = [&] {
    for (QLabel* label : general.findChildren<QLabel*>()) {
      // The error counts as shown when a non-hidden label's text equals the model's error string.
      if (!label->isHidden() && label->text().toStdString() == app.model->preferences().loginItemError()) return true;
    }
    return false;
  };
  ASSERT_TRUE(app.model->preferences().loginItemError().has_value());
  EXPECT_TRUE(error());

  // Only the next register call was set to fail, so the second click registers, clears the error
  // and hides its label.
  toggle->click();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(app.model->preferences().loginItemError().has_value());
  EXPECT_FALSE(error());
}

TEST_F(PreferencesViewTest, EachPermissionRowShowsItsStateAndOffersItsButtonOnlyWhenActionIsRequired) {
  QWidget& permissions = pane(PreferencesTab::permissions);
  auto shown = [&](std::string_view label) {
    for (QLabel* widget : permissions.findChildren<QLabel*>()) {
      if (widget->isVisibleTo(&permissions) && widget->text() == QString::fromStdString(std::string(label))) {
        return true;
      }
    }
    return false;
  };
  // Counts the buttons visible in the pane, and every one of them must read as the localized Open
  // Settings.
  auto buttons = [&] {
    int count = 0;
    for (QPushButton* button : permissions.findChildren<QPushButton*>()) {
      if (button->isVisibleTo(&permissions)) {
        EXPECT_EQ(button->text(), text("common_open_settings"));
        ++count;
      }
    }
    return count;
  };
  struct Case {
    PermissionState accessibility;
    PermissionState localNetwork;
    int buttons;
  };
  // For example, checking paired with actionRequired offers one button, for the network row only,
  // since a checking state offers none.
  for (const Case& c : {Case{PermissionState::allowed, PermissionState::allowed, 0},
                        Case{PermissionState::actionRequired, PermissionState::allowed, 1},
                        Case{PermissionState::checking, PermissionState::actionRequired, 1},
                        Case{PermissionState::actionRequired, PermissionState::actionRequired, 2}}) {
    app.setPermissionStates(c.accessibility, c.localNetwork);
    EXPECT_EQ(buttons(), c.buttons);
    // Each state's label must be visible for its row.
    EXPECT_TRUE(shown(label(c.accessibility)));
    EXPECT_TRUE(shown(label(c.localNetwork)));
  }

  // Last case: both need action; the network row's button asks for Local Network.
  QPushButton* networkButton = nullptr;
  // Keeps the last button findChildren returns, which the test takes as the network row's.
  for (QPushButton* button : permissions.findChildren<QPushButton*>()) networkButton = button;
  const std::size_t probes = app.localNetwork->calls().size();
  // The click makes one more local network call, a requestProbe().
  networkButton->click();
  test::processEventsFor(20ms);
  EXPECT_EQ(app.localNetwork->calls().size(), probes + 1);
  EXPECT_EQ(app.localNetwork->calls().back(), "requestProbe()");
}

TEST_F(PreferencesViewTest, AfterItsButtonAPermissionRowNamesWhatIsMissingUntilThePermissionIsAllowed) {
  // Texts as long as the desktop's own.
  app.accessibility->guidanceText = L10n::string("permission_mouse_keyboard_xtest_missing_body");
  // The guidance texts are set to long localized bodies, so the cut-off check below runs against
  // realistic lengths.
  app.localNetwork->guidanceText = L10n::string("permission_nearby_devices_avahi_missing_body");
  app.setPermissionStates(PermissionState::actionRequired, PermissionState::actionRequired);
  QWidget& permissions = pane(PreferencesTab::permissions);
  auto shown = [&](const std::string& guidance) {
    for (QLabel* label : permissions.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&permissions) && label->text().toStdString() == guidance) return true;
    }
    return false;
  };
  auto button = [&](int row) {
    // Buttons are taken by findChildren order: 0 for the accessibility row, 1 for the network row.
    QList<QPushButton*> buttons = permissions.findChildren<QPushButton*>();
    return buttons.at(row);
  };
  EXPECT_FALSE(shown(*app.accessibility->guidanceText)) << "nothing before the user asks";

  button(0)->click();
  EXPECT_TRUE(shown(*app.accessibility->guidanceText));
  EXPECT_TRUE(button(0)->isVisibleTo(&permissions)) << "still needs action, so it can be checked again";

  button(1)->click();
  // Ending the probe with false leaves local network needing action, and its guidance then appears
  // beside the accessibility guidance already shown.
  ASSERT_TRUE(app.localNetwork->finishProbe(false));
  ASSERT_TRUE(test::processEventsUntil([&] { return shown(*app.localNetwork->guidanceText); }));
  EXPECT_TRUE(shown(*app.accessibility->guidanceText)) << "each row keeps its own";
  test::processEventsFor(20ms);
  // After 20 ms of layout, both guidance texts fit without being cut off.
  EXPECT_EQ(test::ViewTestModel::cutOffTexts(permissions), std::vector<std::string>());

  // Once both permissions are allowed, neither guidance text is shown.
  app.setPermissionStates(PermissionState::allowed, PermissionState::allowed);
  EXPECT_FALSE(shown(*app.accessibility->guidanceText));
  EXPECT_FALSE(shown(*app.localNetwork->guidanceText));
}

TEST_F(PreferencesViewTest, ADataFolderNothingCouldShowIsNamedBesideTheButton) {
  QWidget& general = pane(PreferencesTab::general);
  // The failure text is the localized format filled with the effective state directory's path.
  const std::string folder = app.settings->options().effectiveStateDirectory().string();
  const std::string failure = L10n::format(l10n_format::openFolderFailedBody, folder);
  auto shown = [&] {
    for (QLabel* label : general.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&general) && label->text().toStdString() == failure) return true;
    }
    return false;
  };
  // With the file viewer set to fail, the failure text appears beside the button with the whole
  // path readable.
  app.fileViewer->shows = false;
  withText<QPushButton>(general, "settings_open_folder")->click();
  ASSERT_TRUE(test::processEventsUntil(shown));
  EXPECT_NE(failure.find(folder), std::string::npos);
  test::processEventsFor(20ms);
  EXPECT_EQ(test::ViewTestModel::cutOffTexts(general), std::vector<std::string>()) << "the whole path can be read";

  // A later click that succeeds removes the failure text.
  app.fileViewer->shows = true;
  withText<QPushButton>(general, "settings_open_folder")->click();
  ASSERT_TRUE(test::processEventsUntil([&] { return !shown(); }));
}

TEST_F(PreferencesViewTest, TheTabFollowsThePreferencesModel) {
  EXPECT_EQ(view.tabs().currentIndex(), 0);
  // Preparing a permission review switches the view to tab index 2. Choosing index 1 in the view
  // writes network back to the model.
  app.model->preparePermissionReview();
  EXPECT_EQ(view.tabs().currentIndex(), 2);
  view.tabs().setCurrentIndex(1);
  EXPECT_EQ(app.model->selectedPreferencesTab(), PreferencesTab::network);
}

}  // namespace
}  // namespace vemora
