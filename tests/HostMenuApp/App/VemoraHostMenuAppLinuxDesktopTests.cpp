// The tray application where it meets the Linux desktop, run as a user runs it on
// a desktop of each test's own and watched from outside: one application per
// settings folder, the nearby-devices permission guarding discovery only, the
// permission texts after their button, and showing the data folder. Windows are
// read and driven over AT-SPI where a test needs their texts, the host's ports
// are read from the kernel's socket tables, and the Avahi daemon is a mock on the
// desktop's own system bus (only one real daemon may run on a machine).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "HostMenuApp/support/FolderHandler.hpp"
#include "support/TemporaryDirectory.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using AppProcess = test::HeadlessHostProcess;
using Clock = std::chrono::steady_clock;

const std::string mainWindowTitle = "Vemora";

std::string text(std::string_view key) { return L10n::string(key); }

long long millisecondsSince(Clock::time_point start) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The host listens on its TCP and its UDP port.
bool hostListens(pid_t pid) {
  int tcp = 0;
  int udp = 0;
  for (const std::string& port : test::listeningPorts(pid)) (port.starts_with("tcp") ? tcp : udp) += 1;
  return tcp == 1 && udp == 1;
}

std::optional<bool> storedBoolean(const AppDesktop& desktop, const std::string& key) {
  const nlohmann::json settings = nlohmann::json::parse(desktop.storedSettings(), nullptr, false);
  if (!settings.is_object() || !settings.contains(key) || !settings[key].is_boolean()) return std::nullopt;
  return settings[key].get<bool>();
}

class VemoraHostMenuAppLinuxDesktopTest : public ::testing::Test {
 protected:
  // The application on `desktop`, its state in this test's folder, with
  // `arguments` and the desktop's environment and `environment`.
  std::unique_ptr<AppProcess> launch(const AppDesktop& desktop, std::vector<std::string> arguments = {},
                                     const std::vector<std::string>& environment = {}) {
    arguments.push_back("--state-dir=" + stateDirectory().string());
    return std::make_unique<AppProcess>(VEMORA_TRAY_APP_PATH, arguments, desktop.environment(environment));
  }
  // As a returning user has it: onboarding done, both permissions counted as
  // granted, so that the host starts at once.
  std::unique_ptr<AppProcess> launchReady(const AppDesktop& desktop) {
    return launch(desktop, {"--skip-onboarding", "--ui-test-permissions"});
  }

  std::filesystem::path stateDirectory() const { return state.path() / "state"; }

  static std::optional<int> exitStatusOf(AppProcess& app) {
    std::optional<int> status = app.waitForExit(40s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // Ends the application as a user's quit does, and expects a clean end.
  static void quit(AppProcess& app) {
    app.signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(app), 0);
  }

  test::TemporaryDirectory state;
};

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ASecondLaunchHandsOverToTheFirstWhichShowsItsWindowAndAloneHoldsTheHost) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  auto first = launchReady(desktop);
  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s))
      << "the main window did not come up";
  ASSERT_TRUE(test::eventually([&] { return hostListens(first->pid()); }, 40s)) << "the host did not start";
  const std::set<std::string> ports = test::listeningPorts(first->pid());
  ASSERT_TRUE(test::eventually([&] { return desktop.trayIcons() == 1; }));

  // The user closed the main window; the tray keeps the application.
  ASSERT_TRUE(desktop.closeWindow(*window));
  ASSERT_TRUE(test::eventually([&] { return !desktop.windowTitled(mainWindowTitle); }));

  auto second = launchReady(desktop);
  const auto launched = Clock::now();
  EXPECT_EQ(exitStatusOf(*second), 0);
  std::printf("The second launch ended after %lld ms.\n", millisecondsSince(launched));
  EXPECT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }))
      << "the first shows its main window again";
  EXPECT_EQ(desktop.trayIcons(), 1);
  EXPECT_EQ(test::listeningPorts(first->pid()), ports) << "the first's host goes on as it was";
  EXPECT_TRUE(test::listeningPorts(second->pid()).empty());

  // A first that does not answer (stopped, as a hung process would be).
  first->signal(SIGSTOP);
  auto third = launchReady(desktop);
  const auto unanswered = Clock::now();
  EXPECT_EQ(exitStatusOf(*third), 1);
  std::printf("The launch that found no answer ended after %lld ms.\n", millisecondsSince(unanswered));
  const AppProcess::Lines said = third->lines(AppProcess::Stream::error);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("did not answer"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(desktop.settingsFolder().string()), std::string::npos) << said[0];
  first->signal(SIGCONT);

  quit(*first);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ASettingChangedInTheRunningAppIsNotRevertedByASecondLaunch) {
  AppDesktop desktop({.accessibilityBus = true});
  REQUIRE_APP_DESKTOP(desktop);
  auto first = launchReady(desktop);
  std::optional<std::string> window;
  ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s));

  // The user turns discovery off in the settings window, and confirms.
  ASSERT_EQ(desktop.xdotool("windowactivate --sync " + *window + " key --clearmodifiers ctrl+comma").exitStatus, 0);
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(first->pid(), "page tab", text("settings_network_tab")); }, 20s));
  // Focused, then switched with the space bar, as a keyboard user does.
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.focusAccessible(first->pid(), "check box", text("automatic_discovery_toggle")); }, 20s));
  ASSERT_EQ(desktop.xdotool("key --clearmodifiers space").exitStatus, 0);
  ASSERT_TRUE(test::eventually(
      [&] { return desktop.pressAccessible(first->pid(), "push button", text("common_turn_off")); }, 20s));
  ASSERT_TRUE(test::eventually([&] { return storedBoolean(desktop, "enableMdns") == false; }));

  auto second = launchReady(desktop);
  EXPECT_EQ(exitStatusOf(*second), 0);
  // Anything still to be written is written by the first, from its own values.
  test::eventually([] { return false; }, 1s);
  EXPECT_EQ(storedBoolean(desktop, "enableMdns"), false) << desktop.storedSettings();
  quit(*first);
  EXPECT_EQ(storedBoolean(desktop, "enableMdns"), false) << desktop.storedSettings();
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, WithDiscoveryOffTheHostListensWithoutAnAvahiDaemon) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  // Never through the nearby-devices step: no daemon ever answered.
  desktop.storeSettings(R"({"hasCompletedOnboarding": true, "enableMdns": false})");
  auto app = launch(desktop);
  const auto launched = Clock::now();
  ASSERT_TRUE(test::eventually([&] { return hostListens(app->pid()); }, 40s)) << "the host did not start";
  std::printf("The host listened %lld ms after the launch.\n", millisecondsSince(launched));
  quit(*app);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, WithDiscoveryOnTheHostComesUpOnceTheAvahiDaemonStartsWithoutInput) {
  AppDesktop desktop;
  REQUIRE_APP_DESKTOP(desktop);
  desktop.storeSettings(R"({"hasCompletedOnboarding": true, "localNetworkPromptCompleted": true})");
  auto app = launch(desktop);
  ASSERT_TRUE(test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s));
  // The launch's own check finds no daemon at once; nothing starts meanwhile.
  test::eventually([] { return false; }, 3s);
  ASSERT_TRUE(test::listeningPorts(app->pid()).empty()) << "no host without discovery";

  test::DbusMock daemon(
      desktop.systemBusAddress(), true,
      {"--template", (test::sourceDirectory() / "tests/HostMenuApp/App/avahi_daemon_mock.py").string()},
      "org.freedesktop.Avahi");
  ASSERT_TRUE(daemon.answering());
  const auto onTheBus = Clock::now();
  EXPECT_TRUE(test::eventually([&] { return hostListens(app->pid()); }, 5s))
      << "the host is not up 5 s after the daemon took its name";
  std::printf("The host listened %lld ms after the daemon took its name on the bus.\n", millisecondsSince(onTheBus));
  quit(*app);
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, AfterTheBannersButtonThePermissionTextsNameWhatIsMissing) {
  struct Case {
    const char* name;
    bool xtest;
    const char* settings;
    const char* banner;
    const char* missing;
  };
  const std::vector<Case> cases = {
      {"an X server without XTEST", false, R"({"hasCompletedOnboarding": true, "enableMdns": false})",
       "permission_mouse_keyboard_banner", "permission_mouse_keyboard_xtest_missing_body"},
      {"no Avahi daemon", true, R"({"hasCompletedOnboarding": true, "localNetworkPromptCompleted": true})",
       "permission_nearby_devices_banner", "permission_nearby_devices_avahi_missing_body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppDesktop desktop({.xtest = c.xtest, .accessibilityBus = true});
    REQUIRE_APP_DESKTOP(desktop);
    desktop.storeSettings(c.settings);
    auto app = launch(desktop);
    ASSERT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", text(c.banner)); }, 40s))
        << "no banner";
    EXPECT_FALSE(desktop.showsAccessible(app->pid(), "label", text(c.missing)));

    ASSERT_TRUE(desktop.pressAccessible(app->pid(), "push button", text("common_open_settings")));
    EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", text(c.missing)); }, 20s))
        << "what the settings window shows: " << testing::PrintToString(desktop.accessibleTexts(app->pid()));
    quit(*app);
  }
}

TEST_F(VemoraHostMenuAppLinuxDesktopTest, ShowDataFolderWithoutAFileManagerOpensItWithTheFolderHandlerOrSaysWhereItIs) {
  for (bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler ? "a default application for folders" : "nothing that opens folders");
    AppDesktop desktop({.accessibilityBus = true});
    REQUIRE_APP_DESKTOP(desktop);
    std::filesystem::create_directories(stateDirectory());
    // No file manager on the session bus; the desktop's applications are the
    // test's alone.
    std::optional<test::FolderHandler> folderHandler;
    if (withHandler) {
      folderHandler.emplace(desktop.folder() / "data", desktop.folder() / "config", desktop.folder() / "opened");
    }
    auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"},
                      {"XDG_DATA_DIRS=" + (desktop.folder() / "system").string()});
    std::optional<std::string> window;
    ASSERT_TRUE(test::eventually([&] { return (window = desktop.windowTitled(mainWindowTitle)).has_value(); }, 40s));
    ASSERT_EQ(desktop.xdotool("windowactivate --sync " + *window + " key --clearmodifiers ctrl+comma").exitStatus, 0);
    ASSERT_TRUE(test::eventually(
        [&] { return desktop.pressAccessible(app->pid(), "push button", text("settings_open_folder")); }, 20s));

    if (withHandler) {
      EXPECT_TRUE(test::eventually([&] { return folderHandler->opened(); }, 20s));
      EXPECT_EQ(folderHandler->openedPath(), stateDirectory().string());
    } else {
      const std::string failure = L10n::format(l10n_format::openFolderFailedBody, stateDirectory().string());
      EXPECT_TRUE(test::eventually([&] { return desktop.showsAccessible(app->pid(), "label", failure); }, 20s))
          << testing::PrintToString(desktop.accessibleTexts(app->pid()));
    }
    quit(*app);
  }
}

}  // namespace
}  // namespace vemora
