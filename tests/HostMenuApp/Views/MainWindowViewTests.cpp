/*
 * Checks the main window's banner. Its button checks the missing permission again and switches to
 * the permissions tab. Its message gives the host's start failure while the host is stopped, and a
 * missing permission takes its place with a review button. ViewTestModel supplies the model with a
 * fake host and fake permission clients, and bannerShows lets queued updates run before reading
 * the banner's text and button.
 */
#include "HostMenuApp/Views/MainWindowView.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/Views/ViewTestModel.hpp"

namespace vemora {
namespace {

using Calls = std::vector<std::string>;

TEST(MainWindowViewTest, TheBannersButtonChecksTheMissingPermissionAgainAndLeadsToThePermissionsTab) {
  struct Case {
    const char* name;
    PermissionState accessibility;
    PermissionState localNetwork;
    Calls accessibilityCalls;
    // How many new local network probes the click should start.
    std::size_t probes;
  };
  const std::vector<Case> cases = {
      {"mouse and keyboard", PermissionState::actionRequired, PermissionState::allowed, {"requestPrompt()"}, 0},
      {"nearby devices", PermissionState::allowed, PermissionState::actionRequired, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ViewTestModel app;
    app.settings->setHasCompletedOnboarding(true);
    app.setPermissionStates(c.accessibility, c.localNetwork);
    MainWindowView view(*app.model);
    view.show();
    ASSERT_TRUE(view.banner().isVisible());
    // Counted after the window is shown, so only probes started by the click are compared.
    const std::size_t probesBefore = app.localNetwork->waitingProbes();

    view.banner().findChild<QPushButton*>()->click();
    EXPECT_EQ(app.model->selectedPreferencesTab(), PreferencesTab::permissions);
    EXPECT_EQ(app.accessibility->calls(), c.accessibilityCalls);
    EXPECT_EQ(app.localNetwork->waitingProbes(), probesBefore + c.probes);
  }
}

// The texts the banner shows, and whether it offers the way to the settings.
struct BannerShows {
  std::string message;
  bool review = false;
  bool operator==(const BannerShows&) const = default;
};

std::optional<BannerShows> bannerShows(MainWindowView& view) {
  // Runs events for 20 ms first so recent state changes reach the banner before it is read.
  test::processEventsFor(std::chrono::milliseconds(20));
  if (!view.banner().isVisible()) return std::nullopt;
  BannerShows shows;
  for (QLabel* label : view.banner().findChildren<QLabel*>()) {
    // The last label with text supplies the message.
    if (!label->text().isEmpty()) shows.message = label->text().toStdString();
  }
  shows.review = view.banner().findChild<QPushButton*>()->isVisible();
  return shows;
}

TEST(MainWindowViewTest, TheBannerSaysWhyTheHostCouldNotStartWhileItIsDownAndAMissingPermissionComesFirst) {
  const std::string reason = "Could not listen on TCP port 54321: Address already in use.";
  test::ViewTestModel app;
  app.settings->setHasCompletedOnboarding(true);
  app.setPermissionStates(PermissionState::allowed, PermissionState::allowed);
  MainWindowView view(*app.model);
  view.show();
  EXPECT_EQ(bannerShows(view), std::nullopt);

  app.host->setStartFailure(reason);
  // The host-down message offers no review button.
  const BannerShows hostDown{"Vemora is not running. " + reason, false};
  EXPECT_EQ(bannerShows(view), hostDown);

  HostRuntimeStatus running = HostControlling::stoppedStatus();
  running.isRunning = true;
  // A running status hides the failure; stopping again brings back the same reason, so it is kept
  // across status changes.
  app.host->setStatus(running);
  EXPECT_EQ(bannerShows(view), std::nullopt) << "the host runs again";
  app.host->setStatus(HostControlling::stoppedStatus());
  EXPECT_EQ(bannerShows(view), hostDown);

  // A missing permission replaces the host-down message and shows the review button.
  app.setPermissionStates(PermissionState::actionRequired, PermissionState::allowed);
  EXPECT_EQ(bannerShows(view), (BannerShows{L10n::string("permission_mouse_keyboard_banner"), true}));
}

}  // namespace
}  // namespace vemora
