#include "HostMenuApp/App/VemoraHostMenuApp.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "HostMenuApp/App/MainWindowScene.hpp"
#include "HostMenuApp/App/SettingsScene.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/MenuBarCommandsView.hpp"
#include "HostMenuApp/Views/PairingCodeModalView.hpp"
#include "HostMenuApp/Views/RootView.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::processEventsFor;
using test::processEventsUntil;

// The application object over the fake host; its windows on the offscreen
// platform, where the desktop has no tray.
class VemoraHostMenuAppTest : public ::testing::Test {
 protected:
  VemoraHostMenuAppTest()
      : model(*fixture.model),
        app(std::make_unique<VemoraHostMenuApp>(std::move(fixture.model), fixture.telemetry,
                                                fixture.application.get())) {}
  ~VemoraHostMenuAppTest() override {
    // The models start no operation once they are gone; those under way (a stop
    // that outlived the quit) end before the Qt application does.
    app.reset();
    EXPECT_TRUE(processEventsUntil([&] { return fixture.host->performed().size() == hostOperations(); }));
    // The cancelled refresh loop ends on the next turns.
    processEventsFor(20ms);
  }

  // Every call but reportError is an operation that ends on the GUI thread.
  std::size_t hostOperations() const {
    const std::vector<std::string> calls = fixture.host->calls();
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [](const std::string& call) { return !call.starts_with("reportError("); }));
  }

  void setReady() {
    fixture.settings->setHasCompletedOnboarding(true);
    setPermissionStates(PermissionState::allowed, PermissionState::allowed);
  }
  // The fixture's root model now belongs to the application.
  void setPermissionStates(PermissionState accessibility, PermissionState localNetwork) {
    test::setPermissionStates(model.permissions(), *fixture.settings, *fixture.accessibility, *fixture.localNetwork,
                              accessibility, localNetwork);
  }

  // Runs the event loop until the application quits; how long that took.
  std::chrono::milliseconds runUntilQuit() {
    QTimer::singleShot(10s, [] { QCoreApplication::exit(99); });
    const auto started = Clock::now();
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the application did not quit within 10 s";
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  }

  std::size_t hostCalls(const std::string& call) const {
    const std::vector<std::string> calls = fixture.host->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  test::ViewTestModel fixture;
  AppModel& model;
  std::unique_ptr<VemoraHostMenuApp> app;
};

TEST_F(VemoraHostMenuAppTest, AQuitBeforeAnyWindowWasShownEndsAtOnceWithoutStoppingTheHost) {
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  EXPECT_LT(runUntilQuit(), 500ms);
  EXPECT_TRUE(app->isTerminationConfirmed());
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 0u);
}

TEST_F(VemoraHostMenuAppTest, EveryPathToQuitGivesOneGracefulStopConfirmedWithinASecond) {
  setReady();
  app->launch();
  processEventsFor(50ms);
  // The stop outlasts the quit's bound.
  fixture.host->operationDuration = 1500ms;
  QTimer::singleShot(0, [&] {
    app->trayMenu().quitItem().trigger();
    QTest::keyClick(app->mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::quit();
  });
  const std::chrono::milliseconds took = runUntilQuit();
  EXPECT_GE(took, 990ms);
  EXPECT_LT(took, 1400ms);
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);
  EXPECT_TRUE(app->isTerminationConfirmed());
}

TEST_F(VemoraHostMenuAppTest, AQuitWhileTheHostStopsAtOnceIsConfirmedAtOnce) {
  app->launch();
  QTimer::singleShot(0, app.get(), [&] { app->quitCommand().trigger(); });
  EXPECT_LT(runUntilQuit(), 500ms);
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);

  // After the loop, nothing more happens.
  app->finishTermination();
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);
}

TEST_F(VemoraHostMenuAppTest, ALoopEndedAnotherWayStillStopsTheHostInOrder) {
  app->launch();
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  runUntilQuit();
  EXPECT_FALSE(app->isTerminationConfirmed());
  fixture.host->operationDuration = 100ms;
  app->finishTermination();
  EXPECT_TRUE(app->isTerminationConfirmed());
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);
}

TEST_F(VemoraHostMenuAppTest, EachShowOfEitherWindowAttachesTheQuitThenTellsTheRootModel) {
  EXPECT_EQ(app->delegate().terminationCoordinator(), nullptr);
  // Onboarding is not complete, so each appearance refreshes the host's status.
  const std::size_t before = hostCalls("refreshStatus()");
  app->showSettingsWindow();
  processEventsFor(20ms);
  EXPECT_NE(app->delegate().terminationCoordinator(), nullptr) << "opening only the settings window attaches it";
  EXPECT_EQ(hostCalls("refreshStatus()"), before + 1);

  app->settingsWindow()->hide();
  app->showSettingsWindow();
  app->launch();
  processEventsFor(20ms);
  EXPECT_EQ(hostCalls("refreshStatus()"), before + 3);
}

TEST_F(VemoraHostMenuAppTest, TheRootModelAnswersEachActivationOnOnboardingAndOnTheMainWindowAlike) {
  app->launch();
  processEventsFor(20ms);
  ASSERT_FALSE(app->mainWindow()->rootView().showsMainWindow());
  std::size_t before = hostCalls("refreshStatus()");
  app->delegate().applicationDidBecomeActive();
  processEventsFor(20ms);
  EXPECT_EQ(hostCalls("refreshStatus()"), before + 1);

  setReady();
  ASSERT_TRUE(app->mainWindow()->rootView().showsMainWindow());
  before = hostCalls("start()");
  app->delegate().applicationDidBecomeActive();
  // With the prompt flag stored, each activation verifies Local Network again and
  // the host starts once that probe has passed.
  ASSERT_TRUE(fixture.localNetwork->finishProbe(true));
  processEventsFor(20ms);
  EXPECT_EQ(hostCalls("start()"), before + 1);
}

TEST_F(VemoraHostMenuAppTest, TheTrayMenuHoldsItsFourItemsAndOffersPairingOnlyWhenReady) {
  MenuBarCommandsView& menu = app->trayMenu();
  std::vector<std::string> titles;
  for (QAction* action : menu.actions()) titles.push_back(action->text().toStdString());
  EXPECT_EQ(titles,
            (std::vector<std::string>{L10n::string("pair_device"), L10n::string("paired_devices_title"),
                                      L10n::string("common_settings_ellipsis"), L10n::string("quit_vemora_action")}));
  EXPECT_EQ(app->trayIcon().toolTip().toStdString(), L10n::string("app_name"));

  struct Case {
    PermissionState accessibility;
    bool enabled;
  };
  fixture.settings->setHasCompletedOnboarding(true);
  for (const Case& c : {Case{PermissionState::checking, false}, Case{PermissionState::actionRequired, false},
                        Case{PermissionState::allowed, true}}) {
    setPermissionStates(c.accessibility, PermissionState::allowed);
    EXPECT_EQ(menu.pairDeviceItem().isEnabled(), c.enabled) << static_cast<int>(c.accessibility);
  }
}

TEST_F(VemoraHostMenuAppTest, PairingFromTheTrayOpensTheSheetOnlyWhenACodeIsRequestedButAlwaysShowsTheMainWindow) {
  fixture.settings->setHasCompletedOnboarding(true);
  setPermissionStates(PermissionState::actionRequired, PermissionState::allowed);
  model.setPairingCodeModalPresented(true);
  // The menu was opened while pairing was ready and is chosen once it no longer is.
  app->trayMenu().pairDeviceItem().setEnabled(true);
  app->trayMenu().pairDeviceItem().trigger();
  EXPECT_FALSE(model.isPairingCodeModalPresented());
  ASSERT_NE(app->mainWindow(), nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return app->mainWindow()->isVisible(); }));

  app->mainWindow()->hide();
  // Showing the window, and the activation it brought, verified Local Network
  // again; those probes pass.
  processEventsFor(50ms);
  while (fixture.localNetwork->finishProbe(true)) processEventsFor(10ms);
  setPermissionStates(PermissionState::allowed, PermissionState::allowed);
  app->trayMenu().pairDeviceItem().trigger();
  EXPECT_TRUE(model.isPairingCodeModalPresented());
  EXPECT_TRUE(processEventsUntil([&] { return app->mainWindow()->isVisible(); }));
  ASSERT_NE(app->mainWindow()->rootView().pairingCodeSheet(), nullptr);
  EXPECT_EQ(app->mainWindow()->rootView().pairingCodeSheet()->parentWidget(), app->mainWindow());
  EXPECT_EQ(hostCalls("refreshPairingCode()"), 1u);
}

TEST_F(VemoraHostMenuAppTest, ShowingThePairedDevicesClearsTheDeviceShownAndSelectsTheirScreen) {
  model.devices().setSelectedDeviceID("device-1");
  model.setSelectedSidebarItem(std::nullopt);
  app->trayMenu().pairedDevicesItem().trigger();
  EXPECT_EQ(model.devices().selectedDeviceID(), std::nullopt);
  EXPECT_EQ(model.selectedSidebarItem(), MainSidebarItem::pairedDevices);
  EXPECT_TRUE(processEventsUntil([&] { return app->mainWindow() && app->mainWindow()->isVisible(); }));
}

TEST_F(VemoraHostMenuAppTest, CtrlBackspaceAsksToRemoveTheSelectedDeviceInTheMainWindowOnly) {
  setReady();
  app->launch();
  MainWindowScene& window = *app->mainWindow();
  EXPECT_FALSE(window.removePairedDeviceItem().isEnabled()) << "no device to propose";
  EXPECT_TRUE(window.checkForUpdatesItem().isVisible());
  EXPECT_FALSE(window.checkForUpdatesItem().isEnabled()) << "no updater of its own";

  const auto now = std::chrono::system_clock::now();
  fixture.host->setTrustedDevices({{"device-1", "Phone", "iOS 17", "1.0", now, now, now + 24h}});
  model.devices().setSelectedDeviceID("device-1");
  EXPECT_TRUE(window.removePairedDeviceItem().isEnabled());

  // Typing in the settings window's name field removes nothing.
  app->showSettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->settingsWindow()));
  auto* name = app->settingsWindow()->findChild<QLineEdit*>();
  name->setFocus();
  QTest::keyClick(name, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(model.devices().pendingDeviceDeletion(), std::nullopt);

  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_Backspace, Qt::ControlModifier);
  ASSERT_TRUE(model.devices().pendingDeviceDeletion().has_value());
  EXPECT_EQ(model.devices().pendingDeviceDeletion()->id, "device-1");
}

// The name is stored as it is typed; restarting the host for it while the quit
// stops the host would advertise it again only to stop it once more.
TEST_F(VemoraHostMenuAppTest, AComputerNameChangeStillInItsDebounceAtTheQuitIsStoredButRestartsNothing) {
  setReady();
  app->launch();
  app->showSettingsWindow();
  // Showing the windows verified Local Network again; those probes pass, so the
  // host may start.
  processEventsFor(50ms);
  while (fixture.localNetwork->finishProbe(true)) processEventsFor(10ms);
  const std::size_t starts = hostCalls("start()");
  // The stop outlasts the name's debounce of 50 ms.
  fixture.host->operationDuration = 300ms;
  QTimer::singleShot(0, app.get(), [&] {
    QTest::keyClicks(app->settingsWindow()->findChild<QLineEdit*>(), "-2");
    app->quitCommand().trigger();
  });
  runUntilQuit();
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);
  EXPECT_EQ(hostCalls("start()"), starts);
  const std::string typed = fixture.settings->hostName();
  EXPECT_TRUE(typed.ends_with("-2")) << typed;
  EXPECT_EQ(fixture.storage.open()->hostName(), typed) << "the next launch";
}

// Without a tray, a hidden window could not be brought back: a close quits.
TEST_F(VemoraHostMenuAppTest, WithoutATrayClosingTheMainWindowQuitsAsQuitDoes) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  setReady();
  app->launch();
  processEventsFor(50ms);
  QTimer::singleShot(0, app.get(), [&] {
    EXPECT_FALSE(app->mainWindow()->close());
    EXPECT_TRUE(app->mainWindow()->isVisible()) << "shown until the quit is done";
  });
  runUntilQuit();
  EXPECT_TRUE(app->isTerminationConfirmed());
  EXPECT_EQ(hostCalls("stopGracefully(1)"), 1u);
}

}  // namespace
}  // namespace vemora
