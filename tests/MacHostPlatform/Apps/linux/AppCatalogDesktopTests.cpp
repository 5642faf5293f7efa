// The app catalog on a real X11 desktop (Xvfb with openbox): a test application
// (xterm under its own class) with its desktop entry and icon in a temporary data
// folder, listed, launched, activated, closed and force-closed through the catalog,
// and each outcome read back from the X server with xdotool and xprop.
#include <gio/gio.h>
#include <QGuiApplication>
#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/DockPreferencesAppSource.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"
#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"
#include "MacHostPlatform/Apps/linux/DesktopIconRenderer.hpp"
#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"
#include "MainActor/GuiThread.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora {
namespace {

// The desktop id both favourites lists name, and the id every test looks up.
constexpr const char* testAppID = "vemora-test-app.desktop";
// The window class xterm is started under, which xdotool searches by and StartupWMClass ties to
// the entry.
constexpr const char* testAppClass = "VemoraTestApp";
// Compiled in the data folders below, and used by the tests that read favourites from GSettings.
constexpr const char* testSchema = "org.vemora.test.shell";

// The entry, its icon (48x32, so that squaring shows) and a settings schema standing
// in for the desktop's own, in data folders that GLib, GIO and GSettings read once
// per process: they are put in place before main() and come first in the search
// paths.
struct TestDataFolders {
  // Declared before entryPath, which is built from root's path, so root must be constructed first.
  test::TemporaryDirectory root;
  std::string entryPath = (root.path() / "share/applications" / testAppID).string();

  TestDataFolders() {
    auto share = root.path() / "share";
    std::filesystem::create_directories(share / "applications");
    // StartupWMClass lets windows of class VemoraTestApp be matched to this entry.
    std::ofstream(entryPath) << "[Desktop Entry]\nType=Application\nName=Vemora Test App\n"
                                "Exec=xterm -class VemoraTestApp\nIcon=vemora-test-app\n"
                                "StartupWMClass=VemoraTestApp\n";
    auto icons = share / "icons/hicolor/48x48/apps";
    std::filesystem::create_directories(icons);
    // 48 wide and 32 high in a 48x48 directory: fitted into a square, it leaves clear bands above
    // and below. The opaque fill is the colour checked in the middle.
    QImage icon(48, 32, QImage::Format_ARGB32);
    icon.fill(QColor(200, 30, 40));
    icon.save(QString::fromStdString((icons / "vemora-test-app.png").string()), "PNG");
    // Without an index.theme listing the directory, the hicolor lookup would not find the icon
    // there.
    std::ofstream(share / "icons/hicolor/index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Threshold\n";

    auto schemas = root.path() / "schemas";
    std::filesystem::create_directories(schemas);
    // The default favourites name an id with no entry and the test app; only the installed one
    // should come back as a candidate.
    std::ofstream(schemas / "org.vemora.test.shell.gschema.xml")
        << "<schemalist><schema id=\"org.vemora.test.shell\" path=\"/org/vemora/test/shell/\">"
           "<key name=\"favorite-apps\" type=\"as\"><default>['not-installed.desktop', "
           "'vemora-test-app.desktop']</default></key></schema></schemalist>";
    // GSettings reads only compiled schemas, so the XML alone would not make the schema available.
    test::runCommand("glib-compile-schemas " + schemas.string());

    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // When XDG_DATA_DIRS is unset or empty, the spec's default /usr/local/share:/usr/share is kept
    // behind the test folder, so system entries and themes are still found.
    std::string existing = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    ::setenv("XDG_DATA_DIRS", (share.string() + ":" + existing).c_str(), 1);
    ::setenv("GSETTINGS_SCHEMA_DIR", schemas.string().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
};
TestDataFolders& dataFolders() {
  // Built on first call; later calls reuse the same folders and environment.
  static TestDataFolders folders;
  return folders;
}
// A namespace-scope reference is initialised during static initialisation, which forces
// dataFolders() to run before main.
[[maybe_unused]] const TestDataFolders& preparedBeforeMain = dataFolders();

// Strips trailing newlines and spaces so command output compares equal to a plain window id or
// host name.
std::string trimmedOutput(const std::string& command) {
  auto output = test::runCommand(command).output;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// xdotool prints one decimal window id per line; the loop stops at the end or at the first text
// that is not a number.
std::vector<unsigned long> testAppWindows() {
  std::vector<unsigned long> windows;
  std::istringstream lines(test::runCommand(std::string("xdotool search --class ") + testAppClass).output);
  for (unsigned long id = 0; lines >> id;) windows.push_back(id);
  return windows;
}

// Errors are discarded, so the result is empty when no window has the focus.
std::string activeWindow() { return trimmedOutput("xdotool getactivewindow 2>/dev/null"); }

// Windows appear, take the focus and go as the window manager gets round to it,
// and each look runs xdotool: looks are spaced and given time.
constexpr auto desktopWait = std::chrono::seconds(15);
constexpr auto desktopPoll = std::chrono::milliseconds(100);

class AppCatalogDesktop : public ::testing::Test {
 protected:
  // Tests skip without a display or window manager, unless testDesktopRequired demands one, in
  // which case they fail.
  void SetUp() override {
    if (auto missing = test::missingX11Display()) {
      if (test::testDesktopRequired()) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    // An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, which xprop reports
    // as a window id.
    if (test::runCommand("xprop -root _NET_SUPPORTING_WM_CHECK").output.find("window id") == std::string::npos) {
      if (test::testDesktopRequired()) FAIL() << "no window manager runs on the test display";
      GTEST_SKIP() << "no window manager runs on " << std::getenv("DISPLAY");
    }
    // Qt requires argc and argv to remain valid for as long as the QGuiApplication exists, hence
    // static storage.
    static int argc = 3;
    static char name[] = "vemora-tests";
    static char platformFlag[] = "-platform";
    static char platform[] = "xcb";  // the platform that knows the desktop's icon theme
    static char* argv[] = {name, platformFlag, platform, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    std::filesystem::create_directories(config_.path() / "Vemora");
    // The list file names the uninstalled id and the test app, the same pair as the schema's
    // default.
    std::ofstream(config_.path() / "Vemora/favorite-apps") << "not-installed.desktop\n" << testAppID << "\n";
  }
  void TearDown() override {
    // Kills any window the test app left behind, so the next test's check that none exist holds.
    for (auto window : testAppWindows()) test::runCommand("xdotool windowkill " + std::to_string(window));
  }

  template <class T>
  T await(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(pool_.executor(), std::move(operation), asio::use_future);
    return test::runEventsUntil(future, std::chrono::seconds(30));
  }
  // Forces a rebuild on every call so that polls in eventually loops are not answered by the 3 s
  // cached catalog.
  std::optional<HostAppInfo> listed(bool includeIcons = false) {
    auto apps = await(service_->list(includeIcons, true));
    for (auto& app : apps) {
      if (app.appID == testAppID) return app;
    }
    return std::nullopt;
  }

  std::unique_ptr<QGuiApplication> application_;
  test::TemporaryDirectory config_;
  // One platform thread is shared by the workspace and the favourites.
  std::shared_ptr<PlatformThread> thread_ = std::make_shared<PlatformThread>(ThreadName("VemoraAppsTest"));
  // Shared by the index and the favourites, so one change announcement reaches both.
  std::shared_ptr<GLibSignalInbox> changes_ = std::make_shared<GLibSignalInbox>();
  std::shared_ptr<DesktopEntryIndex> index_ = std::make_shared<DesktopEntryIndex>(changes_);
  std::shared_ptr<EwmhAppCatalogWorkspace> workspace_ = std::make_shared<EwmhAppCatalogWorkspace>(thread_, index_);
  // The schema named for the service's favourites is not installed, unlike testSchema.
  std::shared_ptr<MacAppCatalogService> service_ = std::make_shared<MacAppCatalogService>(
      std::make_shared<EventRecorder>(),
      std::make_shared<DockPreferencesAppSource>(
          std::make_shared<DesktopFavouritesPreferences>(thread_, index_, changes_, "org.vemora.test.absent")),
      workspace_, std::make_shared<SystemMacAppCatalogClock>());
  // Declared last, so it is destroyed first, ahead of the service and workspace its work uses.
  test::IoThreadPool pool_{2};
};

TEST_F(AppCatalogDesktop, ListsAFavouriteWithItsIconAsASquarePNG) {
  auto app = listed(true);
  ASSERT_TRUE(app) << "the installed favourite is listed; the uninstalled one is not";
  EXPECT_EQ(app->displayName, "Vemora Test App");
  EXPECT_FALSE(app->isRunning);
  ASSERT_TRUE(app->iconPNG);
  EXPECT_EQ(app->iconSize, 64u);
  // A 48x32 icon fitted into 64x64 keeps its proportions: it spans the full width and about 43
  // pixels of height, centred. Row 2 therefore lies in the clear band, and (32,32) lies in the
  // red.
  QImage png = QImage::fromData(app->iconPNG->data(), static_cast<int>(app->iconPNG->size()), "PNG");
  EXPECT_EQ(png.size(), QSize(64, 64));
  EXPECT_EQ(png.pixelColor(32, 32), QColor(200, 30, 40)) << "the icon is drawn in the middle";
  EXPECT_EQ(png.pixelColor(32, 2).alpha(), 0) << "the wide icon keeps its proportions on a clear square";

  // A request of 300 is clamped to the 256 maximum, so the PNG is 256 square.
  auto large = await(service_->icon(testAppID, 300));
  EXPECT_EQ(large.iconSize, 256u);
  EXPECT_EQ(QImage::fromData(large.iconPNG->data(), static_cast<int>(large.iconPNG->size())).size(), QSize(256, 256));
}

TEST_F(AppCatalogDesktop, IconNamesStayInsideTheIconTheme) {
  IconThemeLookup themes(IconThemeLookup::standardBaseDirectories());
  // Asks for the icon at 32 in the hicolor theme, whose folders come first in XDG_DATA_DIRS.
  auto render = [&](const std::string& icon) { return renderDesktopIconPNG(icon, themes, "hicolor", 32); };
  EXPECT_TRUE(render("vemora-test-app"));
  // A relative name climbing out with .. is not resolved, even though it would reach the same
  // file.
  EXPECT_FALSE(render("../../../hicolor/48x48/apps/vemora-test-app"));
  auto file = dataFolders().root.path() / "share/icons/hicolor/48x48/apps/vemora-test-app.png";
  EXPECT_TRUE(render(file.string())) << "an absolute path names the image itself";
}

// With testSchema installed, favourites come from its favorite-apps key rather than from the list
// file.
TEST_F(AppCatalogDesktop, FavouritesComeFromTheDesktopsSettingsWhenItsSchemaIsInstalled) {
  DockPreferencesAppSource source(
      std::make_shared<DesktopFavouritesPreferences>(thread_, index_, changes_, testSchema));
  auto candidates = await(source.dockApps());
  // The schema names two ids but only one has an installed entry, so one candidate is expected.
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].bundleIdentifier, testAppID);
  EXPECT_EQ(candidates[0].displayName, "Vemora Test App");
  EXPECT_EQ(candidates[0].url->path(), dataFolders().entryPath);
}

// The favourites and the entries are read once and kept until GIO announces a
// change; a later poll still sees a change of either.
TEST_F(AppCatalogDesktop, AnEntryInstalledAndMadeAFavouriteInTheSettingsIsSeenByALaterPoll) {
  DockPreferencesAppSource source(
      std::make_shared<DesktopFavouritesPreferences>(thread_, index_, changes_, testSchema));
  auto favouriteIds = [&] {
    std::vector<std::string> ids;
    // value_or("") turns a candidate without an identifier into an empty string that fails any
    // comparison.
    for (const auto& candidate : await(source.dockApps())) ids.push_back(candidate.bundleIdentifier.value_or(""));
    return ids;
  };
  ASSERT_THAT(favouriteIds(), ::testing::ElementsAre(testAppID));

  constexpr const char* laterAppID = "vemora-test-later.desktop";
  auto laterEntry = dataFolders().root.path() / "share/applications" / laterAppID;
  // Installs the later entry first, so a poll can resolve the new favourite as soon as the setting
  // changes.
  std::ofstream(laterEntry) << "[Desktop Entry]\nType=Application\nName=Vemora Later App\nExec=true\n";
  GSettings* settings = g_settings_new(testSchema);
  const char* favourites[] = {testAppID, laterAppID, nullptr};
  // With the memory backend, this change stays within the process.
  g_settings_set_strv(settings, "favorite-apps", favourites);

  EXPECT_TRUE(test::eventually(
      [&] {
        return favouriteIds() == std::vector<std::string>{testAppID, laterAppID};
      },
      desktopWait, desktopPoll))
      << "the new favourite, whose entry was just installed, is listed";

  // Restores the default and removes the entry, so the next poll must notice both changes in
  // reverse.
  g_settings_reset(settings, "favorite-apps");
  g_object_unref(settings);
  std::filesystem::remove(laterEntry);
  EXPECT_TRUE(test::eventually([&] { return favouriteIds() == std::vector<std::string>{testAppID}; }, desktopWait,
                               desktopPoll));
}

TEST_F(AppCatalogDesktop, LaunchActivateAndCloseActOnTheRealWindow) {
  // TearDown killed earlier test windows, so any window found here would have come from elsewhere.
  ASSERT_TRUE(testAppWindows().empty());
  await(service_->launch(testAppID));
  ASSERT_TRUE(test::eventually([] { return testAppWindows().size() == 1; }, desktopWait, desktopPoll))
      << "the launched app's window appears";
  // The window id is kept as a number, to be compared with xdotool's active-window output as a
  // string.
  unsigned long window = testAppWindows().front();
  // listed() is called twice; the first call keeps the second from dereferencing an empty
  // optional.
  ASSERT_TRUE(test::eventually([this] { return listed() && listed()->isRunning; }, desktopWait, desktopPoll));

  // A different class keeps this xterm out of testAppWindows, so it can take the focus without
  // counting as the test app.
  test::ChildProcess other({"xterm", "-class", "VemoraOtherApp"});
  ASSERT_TRUE(test::eventually([&] { return activeWindow() != std::to_string(window) && !activeWindow().empty(); },
                               desktopWait, desktopPoll))
      << "another window takes the focus";
  // The catalog follows the focus from X events, so it may see the change a moment later.
  EXPECT_TRUE(test::eventually([this] { return !listed()->isFocused; }, desktopWait, desktopPoll));
  await(service_->activate(testAppID));
  EXPECT_TRUE(test::eventually([&] { return activeWindow() == std::to_string(window); }, desktopWait, desktopPoll))
      << "activation brings it forward";
  EXPECT_TRUE(test::eventually([this] { return listed()->isFocused; }, desktopWait, desktopPoll));

  // A minimised window loses the focus, so activate must restore it as well as raise it.
  test::runCommand("xdotool windowminimize " + std::to_string(window));
  ASSERT_TRUE(test::eventually([&] { return activeWindow() != std::to_string(window); }, desktopWait, desktopPoll));
  await(service_->activate(testAppID));
  EXPECT_TRUE(test::eventually([&] { return activeWindow() == std::to_string(window); }, desktopWait, desktopPoll))
      << "a minimised app is brought back and forward";

  // An unforced close; the other xterm must survive it, as checked below.
  await(service_->close(testAppID, false));
  EXPECT_TRUE(test::eventually([] { return testAppWindows().empty(); }, desktopWait, desktopPoll))
      << "closing removes its window";
  EXPECT_TRUE(other.alive());
}

TEST_F(AppCatalogDesktop, ForceCloseKillsTheAppsProcessButNeverAStalePid) {
  test::ChildProcess bystander({"sleep", "120"});
  // Names the test app but carries the pid of a process with no window, as a pid left over from an
  // exited app would.
  MacAppControlTarget stale;
  stale.appID = testAppID;
  stale.bundleIdentifier = testAppID;
  stale.processIdentifier = bystander.pid();
  // A forced terminate of that pid does nothing and returns nullopt.
  EXPECT_EQ(await(workspace_->terminateApplication(stale, true)), std::nullopt)
      << "a pid that owns no window of a running app is nobody's";

  // Started directly rather than through launch, so the catalog knows it only from its window.
  test::ChildProcess app({"xterm", "-class", testAppClass});
  ASSERT_TRUE(test::eventually([] { return testAppWindows().size() == 1; }, desktopWait, desktopPoll));
  // The catalog sees the window from X events, a moment after the server has it.
  ASSERT_TRUE(test::eventually([this] { return listed() && listed()->isRunning; }, desktopWait, desktopPoll));
  std::string window = std::to_string(testAppWindows().front());
  // The window now claims to belong to the bystander's pid on another machine.
  test::runCommand("xprop -id " + window + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(bystander.pid()));
  test::runCommand("xprop -id " + window + " -f WM_CLIENT_MACHINE 8s -set WM_CLIENT_MACHINE elsewhere");
  EXPECT_THROW(
      {
        try {
          await(service_->close(testAppID, true));
        } catch (const HostError& error) {
          // The refusal surfaces as a HostError naming the app, and neither process is harmed.
          EXPECT_EQ(error.message(), std::string("Could not close app: ") + testAppID);
          throw;
        }
      },
      HostError);
  EXPECT_TRUE(bystander.alive());
  EXPECT_TRUE(app.alive());

  // Restores the real pid and this machine's host name, so the forced close can now match the
  // app's own process.
  test::runCommand("xprop -id " + window + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(app.pid()));
  test::runCommand("xprop -id " + window + " -f WM_CLIENT_MACHINE 8s -set WM_CLIENT_MACHINE " +
                   trimmedOutput("hostname"));
  await(service_->close(testAppID, true));
  EXPECT_TRUE(test::eventually([&] { return !app.alive(); }, desktopWait, desktopPoll))
      << "a forced close kills the app's own process";
  // The bystander survives, so only the pid of the app's window was killed.
  EXPECT_TRUE(bystander.alive());
}

}  // namespace
}  // namespace vemora
