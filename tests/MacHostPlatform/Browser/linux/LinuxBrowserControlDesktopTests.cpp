#include <gtest/gtest.h>

#include "InputInjector/linux/XTestEventBackend.hpp"
#include "MacHostPlatform/Browser/linux/AtspiThreadIdle.hpp"
#include "MacHostPlatform/Browser/linux/BrowserTestDesktop.hpp"
#include "MacHostPlatform/Browser/linux/EwmhBrowserControlPlatform.hpp"
#include "MacHostPlatform/Browser/linux/LinuxBrowserControl.hpp"
#include "MacHostPlatform/MacInputService.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

namespace browser = test::browser;

using namespace std::chrono_literals;
using Action = HostBrowserAction;

// Each look at a browser asks it over AT-SPI from another process: looks are spaced.
constexpr auto browserPoll = 200ms;

class BrowserDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEMORA_REQUIRE_TEST_DESKTOP();
    if (!folders().inEffect())
      GTEST_SKIP() << "GLib read the XDG folders before this test; run it in a process of its own";
    folders().setDefaultBrowser(std::nullopt);
  }

  void TearDown() override { browser::waitUntilAtspiThreadIsIdle(); }

  static browser::TestBrowserFolders& folders() { return browser::TestBrowserFolders::shared(); }

  void perform(Action action) {
    auto body = [&]() -> asio::awaitable<void> { co_await service->perform(action); };
    pool.run(body, 30s);
  }

  HostBrowserControlError failure(Action action) {
    try {
      perform(action);
      ADD_FAILURE() << "succeeded";
    } catch (const HostBrowserControlError& error) {
      return error;
    }
    return HostBrowserControlError::operationFailed(action, HostBrowserFailureReason::browserCommandUnavailable, "");
  }

  std::optional<MacBrowserRunningApplication> frontmost() {
    auto body = [&]() -> asio::awaitable<std::optional<MacBrowserRunningApplication>> {
      auto application = co_await platform.frontmostApplication();
      co_return application;
    };
    return pool.run(body);
  }

  // Waits for an application with this desktop entry to hold the active window; its process.
  std::optional<std::int32_t> waitForFrontmost(const std::string& identifier, std::chrono::milliseconds timeout) {
    std::optional<std::int32_t> pid;
    test::eventually(
        [&] {
          auto application = frontmost();
          if (application && application->bundleIdentifier == identifier) pid = application->processIdentifier;
          return pid.has_value();
        },
        timeout, browserPoll);
    return pid;
  }

  std::vector<std::string> events() { return test::recordedTexts(folder.path() / "events.jsonl"); }

  // First, so that it outlives the platform threads, whose last step hands results to it.
  test::IoThreadPool pool{2};
  test::TemporaryDirectory folder;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(folder.path() / "events.jsonl");
  // The host's own input service, as the factory wires it, sharing the recording.
  std::shared_ptr<MacBrowserControlService> service = makeLinuxBrowserControlService(
      recorder,
      MacInputService::make(
          false, [](LogSeverity, const std::string&) {}, &XTestEventBackend::open, recorder),
      false);
  EwmhBrowserControlPlatform platform;
};

TEST_F(BrowserDesktopTest, TheDefaultBrowserIsTheEntryThatOpensHttpsLinks) {
  auto body =
      [&](std::string url) -> asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> {
    auto path = co_await platform.applicationURL(url);
    std::optional<std::string> identifier;
    if (path) identifier = co_await platform.bundleIdentifier(*path);
    co_return std::make_pair(path, identifier);
  };
  auto lookUp = [&] { return pool.run([&] { return body("https://www.example.com/"); }); };

  EXPECT_EQ(lookUp().first, std::nullopt);
  folders().setDefaultBrowser("chromium.desktop");
  // GIO notices the changed defaults file by itself, a moment later.
  EXPECT_TRUE(test::eventually([&] { return lookUp().second == "chromium.desktop"; }, 5s, browserPoll));
  EXPECT_EQ(lookUp().first, (folders().applications() / "chromium.desktop").string());
  folders().setDefaultBrowser("firefox-esr.desktop");
  EXPECT_TRUE(test::eventually([&] { return lookUp().second == "firefox-esr.desktop"; }, 5s, browserPoll));

  auto identifierOf = [&](std::string path) {
    auto run = [&]() -> asio::awaitable<std::optional<std::string>> {
      auto identifier = co_await platform.bundleIdentifier(path);
      co_return identifier;
    };
    return pool.run(run);
  };
  EXPECT_EQ(identifierOf("/nonexistent/browser.desktop"), std::nullopt);
}

// Firefox shows its toolbar buttons in the tree: back presses the real button,
// and the page read back over AT-SPI is the first one again. Then an unsupported
// application comes to the front: a command is refused, and the address bar
// brings the running Firefox back and focuses its address field.
TEST_F(BrowserDesktopTest, FirefoxGoesBackThroughItsButtonAndTheAddressBarFindsItBehindAnotherWindow) {
  VEMORA_REQUIRE_NETWORK_NAMESPACE();
  browser::TestProcess firefox(folders().firefoxCommand(folders().pageURL("one.html")),
                               folders().firefoxProfile().string());
  auto pid = waitForFrontmost("firefox-esr.desktop", 60s);
  ASSERT_TRUE(pid) << "Firefox did not come to the front";
  auto title = [&] { return browser::atspiProbe("title " + std::to_string(*pid)); };
  ASSERT_TRUE(test::eventually([&] { return title().starts_with("Page One"); }, 30s, browserPoll)) << title();

  // A page reached without a real click is skipped by back, so the link gets one.
  test::runCommand(
      "eval $(xdotool getactivewindow getwindowgeometry --shell) && "
      "xdotool mousemove --window $WINDOW $((WIDTH / 2)) $((HEIGHT * 2 / 3)) click 1");
  ASSERT_TRUE(test::eventually([&] { return title().starts_with("Page Two"); }, 15s, browserPoll)) << title();

  perform(Action::back);
  EXPECT_TRUE(test::eventually([&] { return title().starts_with("Page One"); }, 15s, browserPoll)) << title();
  auto lines = events();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[1].starts_with("browser:back:route=focused provider=Firefox ax_status=pressed path=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" > back-button match=dom=back-button")) << lines[1];

  browser::TestProcess xterm({"/usr/bin/xterm"}, "");
  ASSERT_TRUE(test::eventually(
      [&] {
        auto application = frontmost();
        return application && application->processIdentifier == xterm.pid() && !application->bundleIdentifier;
      },
      15s, browserPoll));
  EXPECT_EQ(failure(Action::refresh).reason(), HostBrowserFailureReason::noSupportedBrowserFocused);

  perform(Action::focusOmnibox);
  EXPECT_EQ(frontmost()->processIdentifier, pid);
  EXPECT_TRUE(events().back().starts_with(
      "browser:focusOmnibox:route=running-browser provider=Firefox ax_status=pressed path="))
      << events().back();
  EXPECT_TRUE(events().back().ends_with("match=dom=urlbar-input")) << events().back();
  EXPECT_TRUE(test::eventually(
      [&] { return browser::atspiProbe("focused " + std::to_string(*pid) + " urlbar-input") == "yes"; }, 5s,
      browserPoll));
}

// Chromium shows no menu bar in the tree, so a new tab is its keyboard chord.
TEST_F(BrowserDesktopTest, ChromiumOpensANewTabThroughItsShortcut) {
  VEMORA_REQUIRE_NETWORK_NAMESPACE();
  browser::TestProcess chromium(folders().chromiumCommand(folders().pageURL("one.html")),
                                folders().chromiumProfile().string());
  auto pid = waitForFrontmost("chromium.desktop", 60s);
  ASSERT_TRUE(pid) << "Chromium did not come to the front";
  auto tabs = [&] { return browser::atspiProbe("tabs " + std::to_string(*pid)); };
  ASSERT_TRUE(test::eventually([&] { return tabs() == "1"; }, 30s, browserPoll)) << tabs();

  perform(Action::newTab);
  EXPECT_TRUE(test::eventually([&] { return tabs() == "2"; }, 15s, browserPoll)) << tabs();
  // The input service records the chord's two key events before the command's own line.
  auto lines = events();
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "browser:newTab");
  EXPECT_EQ(lines[1], "key:23:down:2");
  EXPECT_EQ(lines[2], "key:23:up:2");
  EXPECT_EQ(lines[3],
            "browser:newTab:route=focused provider=Chromium ax_status=pressed path=keyboard match=shortcut=ctrl+t");
}

// A default browser whose start takes longer than the two-second wait: here a
// stand-in entry that never shows a window in time.
TEST_F(BrowserDesktopTest, ADefaultBrowserSlowerThanTheWaitFailsTheNewTab) {
  folders().writeEntry("chromium.desktop", "Slow browser", "/bin/sleep 3", "chromium");
  folders().setDefaultBrowser("chromium.desktop");
  // GIO takes in the rewritten entry and defaults a moment later.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto run = [&]() -> asio::awaitable<std::optional<std::string>> {
          auto path = co_await platform.applicationURL("https://www.example.com/");
          co_return path;
        };
        return pool.run(run).has_value();
      },
      5s, browserPoll));

  auto started = std::chrono::steady_clock::now();
  auto error = failure(Action::newTab);
  EXPECT_GE(std::chrono::steady_clock::now() - started, MacBrowserControlService::kForegroundWait);
  EXPECT_EQ(error,
            HostBrowserControlError::appLaunchFailed(Action::newTab, HostBrowserFailureReason::browserLaunchFailed,
                                                     "Browser did not become frontmost."));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"browser:newTab", "browser:newTab:route=default-browser-open provider=Chromium",
                                      "browser:newTab:route=foreground-timeout provider=Chromium"}));
}

}  // namespace
}  // namespace vemora
