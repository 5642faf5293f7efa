/*
 * Carries out a browser action on a supported browser and records each step. perform chooses a
 * route: a dry run only records; address-bar focus has its own fallbacks; any other action goes to
 * a supported browser in front; failing that, a new tab or window goes to the default browser.
 * Browsers are found through platform_ and matched against providers_ by bundle identifier. Once a
 * browser has been opened or activated, waitForForeground polls until it is frontmost, and then
 * executeAXCommand hands the action to the element executor. Refusals and failures leave as
 * HostBrowserControlError.
 */
#include "MacHostPlatform/Browser/MacBrowserControlService.hpp"

#include <algorithm>
#include <chrono>

#include "Base/Async/SleepFor.hpp"
#include "Base/HostError.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"

namespace vemora {

namespace {

using Reason = HostBrowserFailureReason;

// Any https address: its default handler is the default web browser.
constexpr const char* kProbeURL = "https://www.example.com/";

// Every launch failure carries the reason browserLaunchFailed; only the message differs.
HostBrowserControlError launchFailed(HostBrowserAction action, std::string message) {
  return HostBrowserControlError::appLaunchFailed(action, Reason::browserLaunchFailed, std::move(message));
}

}  // namespace

MacBrowserControlService::MacBrowserControlService(std::shared_ptr<EventRecorder> recorder,
                                                   std::shared_ptr<MacBrowserControlPlatform> platform,
                                                   std::shared_ptr<MacBrowserAXCommandExecutor> commandExecutor,
                                                   std::vector<MacBrowserProvider> providers, bool dryRun)
    : recorder_(std::move(recorder)),
      platform_(std::move(platform)),
      commandExecutor_(std::move(commandExecutor)),
      providers_(std::move(providers)),
      dryRun_(dryRun) {}

// Each record reads "browser:" plus the action's description plus the detail; the first record
// that perform makes has no detail.
void MacBrowserControlService::record(HostBrowserAction action, const std::string& detail) const {
  recorder_->record("browser:" + description(action) + detail);
}

asio::awaitable<void> MacBrowserControlService::perform(HostBrowserAction action) {
  // The bare record is written before anything can throw, so every request leaves at least one
  // line.
  record(action);
  if (dryRun_) {
    record(action, ":route=dry-run");
    co_return;
  }
  // Address-bar focus also falls back to a running browser, so it leaves the shared path here.
  if (action == HostBrowserAction::focusOmnibox) {
    co_await focusOmnibox();
    co_return;
  }
  auto focused = co_await focusedBrowser();
  if (focused) {
    co_await executeAXCommand(action, focused->provider, focused->application, "focused");
    co_return;
  }
  // Only a new tab or a new window can be carried out without a supported browser already in
  // front; every other action is refused.
  if (action == HostBrowserAction::newTab || action == HostBrowserAction::newWindow) {
    co_await openInDefaultBrowser(action);
    co_return;
  }
  throw noSupportedBrowserFocused(action);
}

HostBrowserControlError MacBrowserControlService::noSupportedBrowserFocused(HostBrowserAction action) {
  return HostBrowserControlError::operationDenied(action, Reason::noSupportedBrowserFocused,
                                                  "Browser action dismissed because no supported browser is focused.");
}

asio::awaitable<void> MacBrowserControlService::focusOmnibox() {
  const auto action = HostBrowserAction::focusOmnibox;
  auto focused = co_await focusedBrowser();
  if (focused) {
    co_await executeAXCommand(action, focused->provider, focused->application, "focused");
    co_return;
  }
  // Each branch that does not throw sets waitedFor and route, so the dereference after the wait
  // always has a value.
  std::optional<MacBrowserProvider> waitedFor;
  std::string route;
  // The default browser is preferred even when some other supported browser is already running;
  // the route word names the branch taken in the log.
  if (auto defaultBrowser = co_await defaultSupportedBrowser()) {
    co_await openDefaultBrowser(defaultBrowser->applicationURL, defaultBrowser->provider, action);
    waitedFor = defaultBrowser->provider;
    route = "default-browser";
  } else if (auto running = co_await runningSupportedBrowser()) {
    co_await activate(running->application, action);
    waitedFor = running->provider;
    route = "running-browser";
  } else {
    throw HostBrowserControlError::operationDenied(
        action, Reason::defaultBrowserUnsupported,
        "Default browser is not supported for toolbar focus. Supported browsers: " + supportedBrowserList() + ".");
  }
  // The command runs against the application seen in front after the wait, not against the one
  // that was opened or activated, so it carries that moment's process identifier.
  auto application = co_await waitForForeground(*waitedFor);
  if (!application) {
    record(action, ":route=foreground-timeout provider=" + waitedFor->name);
    throw launchFailed(action, "Browser did not become frontmost for toolbar focus.");
  }
  co_await executeAXCommand(action, *waitedFor, *application, route);
}

asio::awaitable<std::optional<MacBrowserControlService::BrowserChoice>> MacBrowserControlService::focusedBrowser() {
  auto frontmost = co_await platform_->frontmostApplication();
  // A frontmost application with no bundle identifier counts the same as an unsupported one.
  if (!frontmost || !frontmost->bundleIdentifier) co_return std::nullopt;
  auto matching = provider(*frontmost->bundleIdentifier);
  if (!matching) co_return std::nullopt;
  co_return BrowserChoice{std::move(*matching), std::move(*frontmost)};
}

asio::awaitable<void> MacBrowserControlService::openInDefaultBrowser(HostBrowserAction action) {
  auto defaultBrowser = co_await defaultSupportedBrowser();
  if (!defaultBrowser) throw launchFailed(action, "Could not resolve a supported default browser application.");
  auto running = co_await platform_->runningApplications();
  // This has to be read before the browser is opened, because afterwards it would always be
  // running.
  bool wasRunning = std::any_of(running.begin(), running.end(), [&](const MacBrowserRunningApplication& application) {
    return application.bundleIdentifier && defaultBrowser->provider.matches(*application.bundleIdentifier);
  });
  co_await openDefaultBrowser(defaultBrowser->applicationURL, defaultBrowser->provider, action);
  // A browser that starts with this command opens its first window by itself.
  if (action == HostBrowserAction::newWindow && !wasRunning) co_return;
  // A new tab, or a new window in a browser that was already running, still needs the command
  // pressed once the browser is in front.
  auto application = co_await waitForForeground(defaultBrowser->provider);
  if (!application) {
    record(action, ":route=foreground-timeout provider=" + defaultBrowser->provider.name);
    throw launchFailed(action, "Browser did not become frontmost.");
  }
  co_await executeAXCommand(action, defaultBrowser->provider, *application, "default-browser");
}

asio::awaitable<std::optional<MacBrowserControlService::DefaultBrowser>>
MacBrowserControlService::defaultSupportedBrowser() {
  // Asking which application handles an https address yields the default browser. Any of three
  // misses ends with no result: no handler, no bundle identifier, or no supported provider.
  auto applicationURL = co_await platform_->applicationURL(kProbeURL);
  if (!applicationURL) co_return std::nullopt;
  auto identifier = co_await platform_->bundleIdentifier(*applicationURL);
  if (!identifier) co_return std::nullopt;
  auto matching = provider(*identifier);
  if (!matching) co_return std::nullopt;
  co_return DefaultBrowser{std::move(*matching), std::move(*applicationURL)};
}

asio::awaitable<std::optional<MacBrowserControlService::BrowserChoice>>
MacBrowserControlService::runningSupportedBrowser() {
  auto running = co_await platform_->runningApplications();
  // The first supported browser in the platform's listing order wins; the order of providers_
  // plays no part here.
  for (auto& application : running) {
    if (!application.bundleIdentifier) continue;
    if (auto matching = provider(*application.bundleIdentifier)) {
      co_return BrowserChoice{std::move(*matching), std::move(application)};
    }
  }
  co_return std::nullopt;
}

std::string MacBrowserControlService::supportedBrowserList() const {
  std::string list;
  // Names follow providers_ order, each separated by ", ": providers named "A" and "B" give "A,
  // B". An empty list gives an empty string.
  for (const auto& candidate : providers_) {
    if (!list.empty()) list += ", ";
    list += candidate.name;
  }
  return list;
}

std::optional<MacBrowserProvider> MacBrowserControlService::provider(const std::string& bundleIdentifier) const {
  // The first provider in list order that claims the identifier wins, so the list order breaks
  // ties.
  for (const auto& candidate : providers_) {
    if (candidate.matches(bundleIdentifier)) return candidate;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<MacBrowserRunningApplication>> MacBrowserControlService::waitForForeground(
    MacBrowserProvider provider) {
  // The check comes before the sleep, so a browser that is already in front returns at once. With
  // a 2000 ms wait and a 50 ms poll there are at most about 40 checks, and fewer when the platform
  // calls take time.
  const auto deadline = std::chrono::steady_clock::now() + kForegroundWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frontmost = co_await platform_->frontmostApplication();
    if (frontmost && frontmost->bundleIdentifier && provider.matches(*frontmost->bundleIdentifier)) {
      co_return frontmost;
    }
    // A sleep cut short changes nothing: the deadline decides.
    co_await sleepFor(kForegroundPoll, TaskHandle());
  }
  co_return std::nullopt;
}

asio::awaitable<void> MacBrowserControlService::executeAXCommand(HostBrowserAction action, MacBrowserProvider provider,
                                                                 MacBrowserRunningApplication application,
                                                                 std::string route) {
  // The success record and the error record share this prefix, for example ":route=focused
  // provider=A".
  const std::string prefix = ":route=" + route + " provider=" + provider.name;
  std::string diagnostic;
  std::string message;
  try {
    // application is moved because it is not used again after this call.
    auto result = co_await commandExecutor_->execute(MacBrowserAXCommand(action, provider), std::move(application));
    record(action, prefix + " ax_status=" + logWord(result.status) + " path=" + result.path + " match=" + result.match);
    co_return;
  } catch (const HostBrowserControlError& error) {
    // A refusal made below (the browser lost the focus meanwhile) reaches the phone as made.
    record(action, prefix + " ax_error=" + error.message());
    throw;
  } catch (const MacBrowserAXCommandError& error) {
    diagnostic = error.diagnosticDescription();
    message = error.errorDescription();
  } catch (const std::exception& error) {
    // Any other exception uses the same text for both the log and the refusal.
    diagnostic = errorDescription(error);
    message = diagnostic;
  }
  // Every failure that is not already a HostBrowserControlError leaves as operationFailed with the
  // reason browserCommandUnavailable.
  record(action, prefix + " ax_error=" + diagnostic);
  throw HostBrowserControlError::operationFailed(action, Reason::browserCommandUnavailable, message);
}

asio::awaitable<void> MacBrowserControlService::openBrowser(std::string applicationURL, HostBrowserAction action) {
  std::string failure;
  try {
    co_await platform_->openApplication(std::move(applicationURL));
    co_return;
  } catch (const std::exception& error) {
    failure = errorDescription(error);
  }
  throw launchFailed(action, "Could not open browser: " + failure);
}

asio::awaitable<void> MacBrowserControlService::openDefaultBrowser(std::string applicationURL,
                                                                   MacBrowserProvider provider,
                                                                   HostBrowserAction action) {
  co_await openBrowser(std::move(applicationURL), action);
  // This is recorded only after the open succeeded; a failed open has already thrown.
  record(action, ":route=default-browser-open provider=" + provider.name);
}

asio::awaitable<void> MacBrowserControlService::activate(MacBrowserRunningApplication application,
                                                         HostBrowserAction action) {
  // The bundle URL is copied out before the application is moved into the platform call, because
  // the fallback below needs it.
  auto bundleURL = application.bundleURL;
  bool activated = co_await platform_->activate(std::move(application));
  if (activated) co_return;
  // A failed activation without a bundle URL has no fallback.
  if (!bundleURL) throw launchFailed(action, "Could not activate browser.");
  std::string failure;
  try {
    // The fallback opens the application by its bundle URL; focusOmnibox then waits for it to
    // reach the front as it would after an activation.
    co_await platform_->openApplication(*bundleURL);
    co_return;
  } catch (const std::exception& error) {
    failure = errorDescription(error);
  }
  throw launchFailed(action, "Could not activate browser: " + failure);
}

}  // namespace vemora
