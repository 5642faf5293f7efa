#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlPlatform.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test::browser {

// The bundle URL is derived from the identifier. For example, runningApp("org.mozilla.firefox",
// 77) gets bundleURL "/apps/org.mozilla.firefox", which is the same form the service tests write
// into identifiersByURL.
inline MacBrowserRunningApplication runningApp(std::string identifier, std::int32_t pid, bool active = false) {
  MacBrowserRunningApplication application;
  application.bundleIdentifier = std::move(identifier);
  application.bundleURL = "/apps/" + *application.bundleIdentifier;
  application.processIdentifier = pid;
  application.isActive = active;
  return application;
}

// A scripted window system. Records "frontmostApplication", "runningApplications",
// "applicationURL(https://...)", "bundleIdentifier(/apps/x)", "openApplication(/apps/x)",
// "activate(x)". Opening or activating an application makes it frontmost when
// `comesToFront` is set.
class FakeBrowserPlatform : public MacBrowserControlPlatform, public CallRecorder {
 public:
  // Returned by frontmostApplication; written by openApplication and activate under mutex_, and
  // directly by tests.
  std::optional<MacBrowserRunningApplication> frontmost;
  std::vector<MacBrowserRunningApplication> running;
  // The answer to every applicationURL query, whatever URL is asked.
  std::optional<std::string> defaultApplicationURL;
  // Maps an application URL to its bundle identifier for bundleIdentifier and openApplication; an
  // unknown URL yields nullopt and leaves frontmost untouched on open.
  std::map<std::string, std::string> identifiersByURL;
  // When false, activate returns false and frontmost stays as it was.
  bool activationSucceeds = true;
  // When false, a successful open or activation still leaves the browser out of front, which lets
  // tests reach the foreground-wait timeout.
  bool comesToFront = true;

  asio::awaitable<std::optional<MacBrowserRunningApplication>> frontmostApplication() override {
    record("frontmostApplication");
    co_return withLock(mutex_, [&] { return frontmost; });
  }
  asio::awaitable<std::vector<MacBrowserRunningApplication>> runningApplications() override {
    record("runningApplications");
    co_return withLock(mutex_, [&] { return running; });
  }
  asio::awaitable<std::optional<std::string>> applicationURL(std::string url) override {
    record("applicationURL(" + url + ")");
    co_return defaultApplicationURL;
  }
  asio::awaitable<std::optional<std::string>> bundleIdentifier(std::string applicationURL) override {
    record("bundleIdentifier(" + applicationURL + ")");
    auto found = identifiersByURL.find(applicationURL);
    if (found == identifiersByURL.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<void> openApplication(std::string applicationURL) override {
    record("openApplication(" + applicationURL + ")");
    auto identifier = identifiersByURL.find(applicationURL);
    if (comesToFront && identifier != identifiersByURL.end()) {
      // The opened application always gets pid 77 and is marked active, so tests expect
      // execute(...,77) after a launch.
      withLock(mutex_, [&] { frontmost = runningApp(identifier->second, 77, true); });
    }
    co_return;
  }
  asio::awaitable<bool> activate(MacBrowserRunningApplication application) override {
    // A missing identifier is logged as "activate()".
    record("activate(" + application.bundleIdentifier.value_or("") + ")");
    if (activationSucceeds && comesToFront) {
      // The parameter copy is marked active before it becomes frontmost, so a later
      // frontmostApplication sees it as active.
      application.isActive = true;
      withLock(mutex_, [&] { frontmost = application; });
    }
    co_return activationSucceeds;
  }

 private:
  std::mutex mutex_;
};

// Records "execute(newTab,77)" (action and process) and answers with `result`, or
// throws what the test scripted with failNext("execute", ...).
class FakeCommandExecutor : public MacBrowserAXCommandExecutor, public CallRecorder {
 public:
  // The default answer; its path and match texts appear in every recorded success event, whatever
  // provider was chosen (Chrome runs still show "Firefox > back-button").
  MacBrowserAXCommandResult result{MacBrowserAXCommandStatus::pressed, "Firefox > back-button", "dom=back-button"};
  // Every command is kept, including one whose call then throws, since push_back precedes enter.
  std::vector<MacBrowserAXCommand> commands;

  asio::awaitable<MacBrowserAXCommandResult> execute(MacBrowserAXCommand command,
                                                     MacBrowserRunningApplication application) override {
    commands.push_back(command);
    // A missing pid is logged as -1; a failure scripted for "execute" surfaces from this call
    // instead of `result`.
    co_await enter("execute(" + description(command.action) + "," +
                   std::to_string(application.processIdentifier.value_or(-1)) + ")");
    co_return result;
  }
};

}  // namespace vemora::test::browser
