/*
 * Checks PreferencesModel's open-at-login switch and its data folder button against fake login
 * items and a fake file viewer. On construction the model applies the open-at-login default once
 * per settings store, storing that before it registers. Later switch changes call register or
 * unregister only when the login item's status needs it, then read the status back. A failed
 * change calls openSettings and shows a localized error. Opening the data folder hands the
 * configured state directory to the file viewer unchanged, and a failure is reported with that
 * path.
 */
#include "HostMenuApp/ViewModels/PreferencesModel.hpp"

#include <gtest/gtest.h>

#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/support/FakeFileViewer.hpp"
#include "HostMenuApp/support/FakeLoginItems.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "HostMenuApp/support/TestSettings.hpp"

namespace vemora {
namespace {

using Status = test::FakeLoginItems::Status;
using Calls = std::vector<std::string>;

class PreferencesModelTest : public ::testing::Test {
 protected:
  // Reads the fixture's current settings and loginItems members, so a test replaces those before
  // calling it to build the model on new fakes.
  std::unique_ptr<PreferencesModel> make() {
    return std::make_unique<PreferencesModel>(*settings, loginItems, fileViewer);
  }

  test::TestSettings storage;
  std::shared_ptr<SettingsStore> settings = storage.open();
  std::shared_ptr<test::FakeLoginItems> loginItems = std::make_shared<test::FakeLoginItems>();
  std::shared_ptr<test::FakeFileViewer> fileViewer = std::make_shared<test::FakeFileViewer>();
  // The localized body expected whenever a login item change fails.
  const std::string failureText = L10n::string("login_setting_failed_body");
};

TEST_F(PreferencesModelTest, TheFirstLaunchTurnsOpeningAtLoginOnOnceEvenWhenThatFails) {
  struct Case {
    const char* name;
    Status status;
    bool fails;
    Calls calls;
    bool openAtLogin;
    bool showsError;
  };
  // An enabled item needs no call, while one waiting for approval is registered again. When
  // registration fails, the switch reads off and the error shows, but settings are not opened and
  // the default is still marked applied.
  const std::vector<Case> cases = {
      {"not registered", Status::notRegistered, false, {"register()"}, true, false},
      {"already enabled", Status::enabled, false, {}, true, false},
      {"waiting for approval", Status::requiresApproval, false, {"register()"}, true, false},
      {"registration fails: no settings shown", Status::notRegistered, true, {"register()"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each time so every case behaves as a first launch.
    settings->setOpenAtLoginDefaultApplied(false);
    loginItems = std::make_shared<test::FakeLoginItems>(c.status);
    if (c.fails) loginItems->failNext("register", std::runtime_error("refused"));
    auto model = make();
    EXPECT_TRUE(settings->openAtLoginDefaultApplied());
    EXPECT_EQ(loginItems->calls(), c.calls);
    EXPECT_EQ(model->isOpenAtLogin(), c.openAtLogin);
    EXPECT_EQ(model->loginItemError(), c.showsError ? std::optional(failureText) : std::nullopt);
  }
}

TEST_F(PreferencesModelTest, TheDefaultIsStoredBeforeTheAttemptAndNeverTriedAgain) {
  bool storedDuringAttempt = false;
  // Intercepts setEnabled and reads a fresh store from the same storage at the moment of the
  // attempt. This shows the applied flag was already written through, not only held in memory.
  struct Observing : test::FakeLoginItems {
    std::function<void()> onChange;
    void setEnabled(bool enabled) override {
      onChange();
      FakeLoginItems::setEnabled(enabled);
    }
  };
  auto observing = std::make_shared<Observing>();
  observing->onChange = [&] { storedDuringAttempt = storage.open()->openAtLoginDefaultApplied(); };
  observing->failNext("register", std::runtime_error("refused"));
  loginItems = observing;
  make();
  EXPECT_TRUE(storedDuringAttempt) << "written through before the login item was asked";

  // The next launch, after the failure: no new attempt, and no error carried over.
  settings = storage.open();
  auto next = make();
  EXPECT_EQ(observing->calls(), Calls{"register()"});
  EXPECT_EQ(next->loginItemError(), std::nullopt);
}

TEST_F(PreferencesModelTest, TheSwitchReadsTheLoginItemAfterEveryChangeAndAFailureShowsSettings) {
  settings->setOpenAtLoginDefaultApplied(true);
  struct Case {
    const char* name;
    Status status;
    bool wanted;
    bool fails;
    Calls calls;
    bool openAtLogin;
    bool showsError;
  };
  // Turning on registers unless the item is already enabled, while turning off unregisters only an
  // enabled item. On failure, openSettings follows the failed call, and the switch shows the
  // unchanged status read back, so a failed off still reads on.
  const std::vector<Case> cases = {
      {"on", Status::notRegistered, true, false, {"register()"}, true, false},
      {"on while enabled: nothing to do", Status::enabled, true, false, {}, true, false},
      {"off", Status::enabled, false, false, {"unregister()"}, false, false},
      {"off while waiting for approval: nothing to undo", Status::requiresApproval, false, false, {}, false, false},
      {"on while waiting for approval: registered again",
       Status::requiresApproval,
       true,
       false,
       {"register()"},
       true,
       false},
      {"on fails", Status::notRegistered, true, true, {"register()", "openSettings()"}, false, true},
      {"off fails", Status::enabled, false, true, {"unregister()", "openSettings()"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loginItems = std::make_shared<test::FakeLoginItems>(c.status);
    auto model = make();
    // Armed after construction; the default is already marked applied, so construction makes no
    // login item call that could use it up.
    if (c.fails) loginItems->failNext(c.wanted ? "register" : "unregister", std::runtime_error("refused"));
    model->setOpenAtLogin(c.wanted);
    EXPECT_EQ(loginItems->calls(), c.calls);
    EXPECT_EQ(model->isOpenAtLogin(), c.openAtLogin);
    EXPECT_EQ(model->loginItemError(), c.showsError ? std::optional(failureText) : std::nullopt);
  }
}

TEST_F(PreferencesModelTest, ASuccessfulChangeClearsAnEarlierError) {
  settings->setOpenAtLoginDefaultApplied(true);
  auto model = make();
  loginItems->failNext("register", std::runtime_error("refused"));
  model->setOpenAtLogin(true);
  ASSERT_EQ(model->loginItemError(), failureText);
  model->setOpenAtLogin(true);
  EXPECT_EQ(model->loginItemError(), std::nullopt);
  EXPECT_TRUE(model->isOpenAtLogin());
}

TEST_F(PreferencesModelTest, TheDataFolderShownIsTheStateDirectoryOptionExactlyAndNothingIsCreated) {
  test::TemporaryDirectory folder;
  // Points under a folder that does not exist, to show opening it creates nothing.
  const std::filesystem::path missing = folder.path() / "not yet" / "state";
  test::TestSettings withOption({{"WENDREL_HOST_STATE_DIR", missing.string()}});
  settings = withOption.open();
  make()->openStateDirectory();
  EXPECT_EQ(fileViewer->calls(), Calls{"showItem(" + missing.string() + ")"});
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "not yet"));
}

TEST_F(PreferencesModelTest, ADataFolderNothingCouldShowIsReportedWithWhereItIsUntilItIsShown) {
  // The error appears only after events are processed, so this test needs an application to run
  // them.
  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  // The path, space included, must appear unchanged in the formatted message.
  test::TestSettings withOption(std::map<std::string, std::string>{{"WENDREL_HOST_STATE_DIR", "/srv/vemora state"}});
  settings = withOption.open();
  auto model = make();

  fileViewer->shows = false;
  model->openStateDirectory();
  ASSERT_TRUE(test::processEventsUntil([&] { return model->openStateDirectoryError().has_value(); }));
  EXPECT_EQ(model->openStateDirectoryError(), L10n::format(l10n_format::openFolderFailedBody, "/srv/vemora state"));

  // A later successful show clears the earlier error.
  fileViewer->shows = true;
  model->openStateDirectory();
  ASSERT_TRUE(test::processEventsUntil([&] { return !model->openStateDirectoryError().has_value(); }));
}

}  // namespace
}  // namespace vemora
