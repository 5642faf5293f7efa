// The tray application as its user meets it, run as that user (the program
// user when the suite runs as root) and watched from outside: the options it
// is started with, a damaged settings file that cannot be set aside, the line
// that says what the host waits for on an X server without XTEST, and the
// user's own autostart folder at the first start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"
#include "HostMenuApp/Support/AppRuntimeOptions.hpp"
#include "HostMenuApp/Support/L10n.hpp"
#include "support/Eventually.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/UnprivilegedUser.hpp"
#include "support/WholeFile.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using AppProcess = test::HeadlessHostProcess;
using Stream = AppProcess::Stream;

const std::string mainWindowTitle = "Vemora";

// The usage as the application prints it, line by line.
AppProcess::Lines usageLines() {
  std::istringstream usage{std::string(launch_option::usage)};
  AppProcess::Lines lines;
  for (std::string line; std::getline(usage, line);) lines.push_back(line);
  return lines;
}

std::optional<int> exitStatusOf(AppProcess& app) {
  std::optional<int> status = app.waitForExit(40s);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

class VemoraHostMenuAppUserDesktopTest : public ::testing::Test {
 protected:
  // The application on `desktop` as its user, its state in a folder of theirs,
  // with `arguments`, from `program` (the built one, placed where they reach it,
  // unless given).
  std::unique_ptr<AppProcess> launch(const AppDesktop& desktop, std::vector<std::string> arguments,
                                     const std::optional<std::filesystem::path>& program = std::nullopt) {
    arguments.push_back("--state-dir=" + (state.path() / "state").string());
    return std::make_unique<AppProcess>(program.value_or(programs["vemora-host-free-ports"]).string(), arguments,
                                        desktop.environment(), std::nullopt, test::programUser());
  }

  // Ends the application as a user's quit does, and expects a clean end.
  static void quit(AppProcess& app) {
    app.signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(app), 0);
  }

  static bool mainWindowShows(const AppDesktop& desktop) {
    return test::eventually([&] { return desktop.windowTitled(mainWindowTitle).has_value(); }, 40s);
  }

  test::ReachablePrograms programs{
      test::withSiblings(VEMORA_TRAY_APP_PATH, {"vemora-image-decoder", "vemora-now-playing-adapter"})};
  test::ProgramUserFolder state;
};

// `--help` and an unknown option are answered before anything needs a
// display, a folder or the settings; Qt's own options pass, and the launch
// goes on to where it needs the display this test does not give it.
TEST_F(VemoraHostMenuAppUserDesktopTest, HelpAndAnUnknownOptionAreAnsweredFirstAndQtsOwnOptionsPass) {
  const test::ReachablePrograms installed({VEMORA_INSTALLED_TRAY_APP_PATH});
  const test::ProgramUserFolder home;
  const std::vector<std::string> environment = {"DISPLAY",
                                                "WAYLAND_DISPLAY",
                                                "HOME=" + home.path().string(),
                                                "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                                "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                                "WENDREL_HOST_DRY_RUN",
                                                "WENDREL_HOST_SKIP_ONBOARDING",
                                                "WENDREL_HOST_USER_DEFAULTS_SUITE"};
  auto refused = [](const std::string& shown) {
    AppProcess::Lines lines{"vemora-host: unknown argument \"" + shown + "\"."};
    for (const std::string& line : usageLines()) lines.push_back(line);
    return lines;
  };
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    AppProcess::Lines output;
    AppProcess::Lines error;
  } cases[] = {
      {"help", {"--help"}, 0, usageLines(), {}},
      {"help among other options", {"-platform", "xcb", "--dry-run", "--help"}, 0, usageLines(), {}},
      {"a mistyped option", {"--skip-onboarding", "--dry-run"}, 2, {}, refused("--dry-run")},
      {"a word", {"pair"}, 2, {}, refused("pair")},
      {"an option of control characters", {"--x\x1b]2;owned\x07"}, 2, {}, refused("--x\\x1b]2;owned\\x07")},
      {"Qt's options",
       {"-platform", "offscreen", "-reverse", "--style=fusion", "-session", "s1", "--skip-onboarding"},
       1,
       {},
       {"vemora-host: the tray application needs an X display (DISPLAY is not set); vemora-host-headless runs the "
        "host without one."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--state-dir=" + (home.path() / "state").string());
    AppProcess app(installed["vemora-host"].string(), arguments, environment, std::nullopt, test::programUser());
    EXPECT_EQ(exitStatusOf(app), c.status);
    EXPECT_EQ(app.lines(Stream::output), c.output);
    EXPECT_EQ(app.lines(Stream::error), c.error);
    if (c.status != 1) {
      EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "a folder was made";
    }
  }
}

// Every name a damaged settings file could be set aside under is taken: the
// file stays as it is, and the first start's setting (that opening at login
// was offered) does not replace it.
TEST_F(VemoraHostMenuAppUserDesktopTest, ADamagedSettingsFileThatCannotBeSetAsideIsNotWrittenOver) {
  AppDesktop desktop({.user = test::programUser()});
  REQUIRE_APP_DESKTOP(desktop);
  const std::string damaged = "{\"hostName\": \"Des";
  desktop.storeSettings(damaged);
  const std::string aside = desktop.settingsFile().string() + ".unreadable";
  std::ofstream(aside) << "earlier damage";
  for (int copy = 1; copy <= 100; ++copy) std::ofstream(aside + "." + std::to_string(copy)) << "earlier damage";
  desktop.giveToUser();

  auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"});
  EXPECT_TRUE(app->waitForLine(
      Stream::error,
      [](const std::string& line) { return line.find("could not be moved aside (") != std::string::npos; }, 0, 40s))
      << testing::PrintToString(app->lines(Stream::error));
  ASSERT_TRUE(mainWindowShows(desktop));
  quit(*app);
  EXPECT_EQ(desktop.storedSettings(), damaged);
  EXPECT_FALSE(std::filesystem::exists(aside + ".101"));
}

// An X server without XTEST takes no synthetic input, and there is no
// permission to allow: the line that says what the host waits for says that.
TEST_F(VemoraHostMenuAppUserDesktopTest, WithoutXtestTheWaitLineSaysWhatIsMissingNotWhereToAllowIt) {
  AppDesktop desktop({.xtest = false, .user = test::programUser()});
  REQUIRE_APP_DESKTOP(desktop);
  auto app = launch(desktop, {"--skip-onboarding"});
  const std::string waits = "The host waits for the mouse-and-keyboard permission: ";
  const std::optional<std::string> said = app->waitForLine(
      Stream::error, [&](const std::string& line) { return line.starts_with(waits); }, 0, 40s);
  ASSERT_TRUE(said) << testing::PrintToString(app->lines(Stream::error));
  EXPECT_EQ(*said, waits + L10n::string("permission_mouse_keyboard_xtest_missing_body"));
  quit(*app);
}

// The first start turns opening at login on. The user's own autostart folder,
// which no one else can write, keeps the mode they gave it, and the other
// entries in it stay theirs. The program lies where no one else could replace
// it (only root can put it there; a tester runs the build as it is, which is
// refused open at login where others could replace it).
TEST_F(VemoraHostMenuAppUserDesktopTest, TheFirstStartLeavesTheUsersOwnAutostartFolderAtItsMode) {
  AppDesktop desktop({.user = test::programUser()});
  REQUIRE_APP_DESKTOP(desktop);
  std::unique_ptr<test::ReachablePrograms> installed;
  if (test::programUser()) {
    struct stat opt {};
    if (::stat("/opt", &opt) != 0 || opt.st_uid != 0 || (opt.st_mode & 022) != 0) {
      GTEST_SKIP() << "no /opt of root's alone to place the program in";
    }
    installed = std::make_unique<test::ReachablePrograms>(
        test::withSiblings(VEMORA_TRAY_APP_PATH, {"vemora-image-decoder", "vemora-now-playing-adapter"}), "/opt");
  } else if (const auto why = MainAppLoginItemService::whyOthersCouldReplaceProgram(VEMORA_TRAY_APP_PATH)) {
    // A build under /tmp: open at login is rightly refused for its program.
    GTEST_SKIP() << "the build's program is refused open at login: " << *why;
  }
  const std::filesystem::path autostart = desktop.folder() / "config" / "autostart";
  std::filesystem::create_directories(autostart);
  const std::string other = "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n";
  std::ofstream(autostart / "other.desktop") << other;
  desktop.giveToUser();
  ASSERT_EQ(::chmod(autostart.c_str(), 0755), 0);

  auto app = launch(desktop, {"--skip-onboarding", "--ui-test-permissions"},
                    installed ? std::optional((*installed)["vemora-host-free-ports"])
                              : std::optional<std::filesystem::path>(VEMORA_TRAY_APP_PATH));
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(autostart / "vemora-host.desktop"); }, 40s))
      << testing::PrintToString(app->lines(Stream::error));
  EXPECT_EQ(test::permissionBits(autostart), 0755u);
  EXPECT_EQ(test::readWholeFile(autostart / "other.desktop"), bytesOf(other));
  quit(*app);
}

}  // namespace
}  // namespace vemora
