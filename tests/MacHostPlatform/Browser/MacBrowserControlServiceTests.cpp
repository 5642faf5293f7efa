/*
 * Tests MacBrowserControlService end to end over the platform and executor fakes, reading back the
 * JSON-lines event file it writes. Each perform builds a fresh service, runs one action to
 * completion on a two-thread pool and lets its error propagate. The fakes persist for the whole
 * test, so state left by one perform, such as the frontmost pid 77 after a launch, carries into
 * the next. Cases cover a supported frontmost browser, opening and awaiting the default browser,
 * falling back to a running browser for the address bar, dry runs, and how executor and system
 * errors become thrown errors and event lines.
 */
#include "MacHostPlatform/Browser/MacBrowserControlService.hpp"

#include <gtest/gtest.h>

#include "MacHostPlatform/Browser/FakeBrowserPlatform.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

namespace browser = test::browser;

using browser::runningApp;
using Action = HostBrowserAction;
using Reason = HostBrowserFailureReason;
using ErrorKind = HostBrowserControlError::Kind;

constexpr const char* kFirefox = "org.mozilla.firefox";
constexpr const char* kProbe = "applicationURL(https://www.example.com/)";

class ServiceTest : public ::testing::Test {
 protected:
  // Declared before recorder so the folder exists when the event file path is built from it.
  test::TemporaryDirectory folder;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(folder.path() / "events.jsonl");
  std::shared_ptr<browser::FakeBrowserPlatform> platform = std::make_shared<browser::FakeBrowserPlatform>();
  std::shared_ptr<browser::FakeCommandExecutor> executor = std::make_shared<browser::FakeCommandExecutor>();
  test::IoThreadPool pool{2};

  // Uses the real default provider table, so provider names in events and messages come from that
  // table.
  MacBrowserControlService service(bool dryRun = false) {
    return MacBrowserControlService(recorder, platform, executor, MacBrowserProvider::defaultProviders(), dryRun);
  }

  // pool.run waits for the coroutine, and failure relies on its exception reaching the caller
  // here.
  void perform(Action action, bool dryRun = false) {
    auto subject = service(dryRun);
    auto body = [&]() -> asio::awaitable<void> { co_await subject.perform(action); };
    pool.run(body);
  }

  // Expects perform to throw. If it returns, the test is marked failed, and a fixed
  // operationFailed error is returned only to satisfy the return type.
  HostBrowserControlError failure(Action action) {
    try {
      perform(action);
      ADD_FAILURE() << "succeeded";
    } catch (const HostBrowserControlError& error) {
      return error;
    }
    return HostBrowserControlError::operationFailed(action, Reason::browserCommandUnavailable, "none");
  }

  std::vector<std::string> events() { return test::recordedTexts(folder.path() / "events.jsonl"); }

  // The default browser is the browser `identifier` at /apps/<identifier>.
  void setDefaultBrowser(const std::string& identifier) {
    // Both entries are needed. Per the call list checked below, the service first asks which
    // application handles an https URL, then asks that application's bundle identifier.
    platform->defaultApplicationURL = "/apps/" + identifier;
    platform->identifiersByURL["/apps/" + identifier] = identifier;
  }
};

// A dry run writes the action line plus a route=dry-run line, and calls neither fake, even for the
// address bar.
TEST_F(ServiceTest, DryRunRecordsTwoLinesAndTouchesNothing) {
  for (Action action : {Action::newTab, Action::focusOmnibox}) {
    perform(action, true);
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"browser:newTab", "browser:newTab:route=dry-run",
                                                "browser:focusOmnibox", "browser:focusOmnibox:route=dry-run"}));
  EXPECT_TRUE(platform->calls().empty());
  EXPECT_TRUE(executor->calls().empty());
}

// The upper-case identifier still resolves to Firefox, index 3 of the default table, and the
// command carries that provider's routes with the frontmost pid 31.
TEST_F(ServiceTest, ASupportedFrontmostBrowserReceivesTheCommand) {
  platform->frontmost = runningApp("ORG.MOZILLA.FIREFOX", 31, true);
  perform(Action::refresh);
  EXPECT_EQ(executor->calls(), std::vector<std::string>{"execute(refresh,31)"});
  EXPECT_EQ(executor->commands.at(0).routes,
            MacBrowserAXCommand::routesFor(Action::refresh, MacBrowserProvider::defaultProviders()[3]));
  EXPECT_EQ(events(), (std::vector<std::string>{"browser:refresh",
                                                "browser:refresh:route=focused provider=Firefox ax_status=pressed "
                                                "path=Firefox > back-button match=dom=back-button"}));
}

// With TextEdit in front and Safari only running, these actions are denied rather than sent to
// Safari.
TEST_F(ServiceTest, WithoutASupportedFrontmostBrowserOnlyNewTabNewWindowAndTheAddressBarGoOn) {
  platform->frontmost = runningApp("com.apple.TextEdit", 12, true);
  platform->running = {runningApp("com.apple.Safari", 13)};
  for (Action action : {Action::refresh, Action::back, Action::closeTab, Action::print}) {
    auto error = failure(action);
    EXPECT_EQ(error, HostBrowserControlError::operationDenied(
                         action, Reason::noSupportedBrowserFocused,
                         "Browser action dismissed because no supported browser is focused."));
  }
  EXPECT_TRUE(executor->calls().empty());
}

// The fake never brings the launched browser forward, yet newWindow succeeds. The call list shows
// runningApplications consulted before the open, and no wait and no command follow the launch.
TEST_F(ServiceTest, NewWindowLaunchingTheDefaultBrowserCountsAsTheWindow) {
  setDefaultBrowser(kFirefox);
  platform->comesToFront = false;
  perform(Action::newWindow);
  EXPECT_EQ(platform->calls(),
            (std::vector<std::string>{"frontmostApplication", kProbe, "bundleIdentifier(/apps/org.mozilla.firefox)",
                                      "runningApplications", "openApplication(/apps/org.mozilla.firefox)"}));
  EXPECT_TRUE(executor->calls().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"browser:newWindow",
                                                "browser:newWindow:route=default-browser-open provider=Firefox"}));
}

// Firefox is not running at first; it is opened and comes forward as pid 77, and newTab runs
// there. Even when Firefox is then listed as running and nothing is in front, newWindow opens it
// again and runs the command once it is in front.
TEST_F(ServiceTest, NewTabAndNewWindowOfARunningDefaultBrowserWaitForItAndRunTheCommand) {
  setDefaultBrowser(kFirefox);
  perform(Action::newTab);
  platform->frontmost = std::nullopt;
  platform->running = {runningApp(kFirefox, 77)};
  perform(Action::newWindow);
  EXPECT_EQ(executor->calls(), (std::vector<std::string>{"execute(newTab,77)", "execute(newWindow,77)"}));
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "browser:newTab", "browser:newTab:route=default-browser-open provider=Firefox",
                "browser:newTab:route=default-browser provider=Firefox ax_status=pressed path=Firefox > back-button "
                "match=dom=back-button",
                "browser:newWindow", "browser:newWindow:route=default-browser-open provider=Firefox",
                "browser:newWindow:route=default-browser provider=Firefox ax_status=pressed path=Firefox > "
                "back-button match=dom=back-button"}));
}

// An unsupported default fails newTab with a launch error. For the address bar, the first
// supported entry of the running list is activated: Chrome at pid 2 beats Safari at pid 3, though
// Safari leads the provider table.
TEST_F(ServiceTest, AnUnsupportedDefaultBrowserFailsNewTabButTheAddressBarFallsBackToARunningOne) {
  setDefaultBrowser("org.example.Other");
  EXPECT_EQ(failure(Action::newTab),
            HostBrowserControlError::appLaunchFailed(Action::newTab, Reason::browserLaunchFailed,
                                                     "Could not resolve a supported default browser application."));
  // The running order decides, not the order of the providers.
  platform->running = {runningApp("com.apple.TextEdit", 1), runningApp("com.google.Chrome", 2),
                       runningApp("com.apple.Safari", 3)};
  perform(Action::focusOmnibox);
  EXPECT_EQ(executor->calls(), std::vector<std::string>{"execute(focusOmnibox,2)"});
  EXPECT_EQ(events().back(),
            "browser:focusOmnibox:route=running-browser provider=Chrome ax_status=pressed path=Firefox > back-button "
            "match=dom=back-button");
}

// A supported default wins over a running Safari: Firefox is opened and the command goes to the
// fake's launch pid 77.
TEST_F(ServiceTest, TheAddressBarOpensASupportedDefaultBrowserEvenWhenOneRuns) {
  setDefaultBrowser(kFirefox);
  platform->running = {runningApp("com.apple.Safari", 3)};
  perform(Action::focusOmnibox);
  EXPECT_EQ(executor->calls(), std::vector<std::string>{"execute(focusOmnibox,77)"});
  auto lines = events();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], "browser:focusOmnibox:route=default-browser-open provider=Firefox");
  EXPECT_TRUE(lines[2].starts_with("browser:focusOmnibox:route=default-browser provider=Firefox ax_status=pressed"));
}

// With no default browser answer and nothing running, the denial names every provider in table
// order.
TEST_F(ServiceTest, WithNoBrowserAnywhereTheAddressBarDenialListsTheSupportedBrowsers) {
  EXPECT_EQ(failure(Action::focusOmnibox),
            HostBrowserControlError::operationDenied(Action::focusOmnibox, Reason::defaultBrowserUnsupported,
                                                     "Default browser is not supported for toolbar focus. Supported "
                                                     "browsers: Safari, Chrome, Edge, Firefox, Brave, Opera Stable."));
}

// Each failure comes only after at least kForegroundWait has passed, and is logged as
// route=foreground-timeout. The address bar has its own message.
TEST_F(ServiceTest, ABrowserThatDoesNotComeToTheFrontInTwoSecondsFails) {
  setDefaultBrowser(kFirefox);
  platform->comesToFront = false;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(Action::newTab),
            HostBrowserControlError::appLaunchFailed(Action::newTab, Reason::browserLaunchFailed,
                                                     "Browser did not become frontmost."));
  EXPECT_GE(std::chrono::steady_clock::now() - started, MacBrowserControlService::kForegroundWait);
  EXPECT_EQ(failure(Action::focusOmnibox),
            HostBrowserControlError::appLaunchFailed(Action::focusOmnibox, Reason::browserLaunchFailed,
                                                     "Browser did not become frontmost for toolbar focus."));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "browser:newTab", "browser:newTab:route=default-browser-open provider=Firefox",
                          "browser:newTab:route=foreground-timeout provider=Firefox", "browser:focusOmnibox",
                          "browser:focusOmnibox:route=default-browser-open provider=Firefox",
                          "browser:focusOmnibox:route=foreground-timeout provider=Firefox"}));
  EXPECT_TRUE(executor->calls().empty());
}

TEST_F(ServiceTest, ExecutorFailuresAreRecordedByDiagnosticAndReachThePhoneByDescription) {
  platform->frontmost = runningApp(kFirefox, 31, true);
  // Queued failures are used in order: the refresh run gets commandDisabled, and the zoomIn run
  // gets the runtime_error.
  executor->failNext("execute", MacBrowserAXCommandError::commandDisabled(Action::refresh));
  executor->failNext("execute", std::runtime_error("The browser went away."));
  EXPECT_EQ(failure(Action::refresh),
            HostBrowserControlError::operationFailed(Action::refresh, Reason::browserCommandUnavailable,
                                                     "The browser command is currently disabled for refresh."));
  EXPECT_EQ(failure(Action::zoomIn), HostBrowserControlError::operationFailed(
                                         Action::zoomIn, Reason::browserCommandUnavailable, "The browser went away."));
  // Events carry the executor error's diagnostic text (command-disabled:refresh) while the thrown
  // error carries its user-facing description. A plain exception supplies its message to both.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "browser:refresh", "browser:refresh:route=focused provider=Firefox ax_error=command-disabled:refresh",
                "browser:zoomIn", "browser:zoomIn:route=focused provider=Firefox ax_error=The browser went away."}));
}

// An executor that finds the browser no longer in front refuses the action as
// the service itself refuses it without a browser in front.
TEST_F(ServiceTest, ARefusalFromTheExecutorReachesThePhoneAsMade) {
  // A HostBrowserControlError thrown by the executor is rethrown unchanged, and its message is
  // written into the event line.
  platform->frontmost = runningApp(kFirefox, 31, true);
  const auto denied =
      HostBrowserControlError::operationDenied(Action::closeTab, Reason::noSupportedBrowserFocused,
                                               "Browser action dismissed because no supported browser is focused.");
  executor->failNext("execute", denied);
  EXPECT_EQ(failure(Action::closeTab), denied);
  EXPECT_EQ(events(), (std::vector<std::string>{"browser:closeTab",
                                                "browser:closeTab:route=focused provider=Firefox ax_error=Browser "
                                                "action dismissed because no supported browser is focused."}));
}

TEST_F(ServiceTest, OpeningAndActivationFailuresCarryTheSystemsError) {
  setDefaultBrowser(kFirefox);
  // The failing open ends newTab after the action line alone; its message follows "Could not open
  // browser: ".
  platform->failNext("openApplication", std::runtime_error("No such entry."));
  EXPECT_EQ(failure(Action::newTab),
            HostBrowserControlError::appLaunchFailed(Action::newTab, Reason::browserLaunchFailed,
                                                     "Could not open browser: No such entry."));
  EXPECT_EQ(events(), std::vector<std::string>{"browser:newTab"});

  // The address bar with an unsupported default activates a running browser, and
  // opens it when activation is refused.
  setDefaultBrowser("org.example.Other");
  platform->activationSucceeds = false;
  auto firefox = runningApp(kFirefox, 31);
  // Activation is refused and there is no bundle URL to open instead, so the error has no system
  // text.
  firefox.bundleURL = std::nullopt;
  platform->running = {firefox};
  EXPECT_EQ(failure(Action::focusOmnibox).message(), "Could not activate browser.");
  platform->running = {runningApp(kFirefox, 31)};
  // Makes the URL known, so that once opening works the fake brings Firefox forward as pid 77.
  platform->identifiersByURL["/apps/org.mozilla.firefox"] = kFirefox;
  platform->failNext("openApplication", std::runtime_error("Refused."));
  auto refused = failure(Action::focusOmnibox);
  EXPECT_EQ(refused, HostBrowserControlError::appLaunchFailed(Action::focusOmnibox, Reason::browserLaunchFailed,
                                                              "Could not activate browser: Refused."));
  // Activation is still refused, but the scripted open failure was used by the previous call, so
  // the open succeeds and the command runs at pid 77.
  perform(Action::focusOmnibox);
  EXPECT_EQ(executor->calls(), std::vector<std::string>{"execute(focusOmnibox,77)"});
}

}  // namespace
}  // namespace vemora
