#include "HostMenuApp/Views/MainWindowView.hpp"

#include <gtest/gtest.h>

#include <QPushButton>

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
    ASSERT_TRUE(view.permissionBanner().isVisible());
    const std::size_t probesBefore = app.localNetwork->waitingProbes();

    view.permissionBanner().findChild<QPushButton*>()->click();
    EXPECT_EQ(app.model->selectedPreferencesTab(), PreferencesTab::permissions);
    EXPECT_EQ(app.accessibility->calls(), c.accessibilityCalls);
    EXPECT_EQ(app.localNetwork->waitingProbes(), probesBefore + c.probes);
  }
}

}  // namespace
}  // namespace vemora
