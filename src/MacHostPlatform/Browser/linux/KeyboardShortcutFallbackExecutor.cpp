#include "MacHostPlatform/Browser/linux/KeyboardShortcutFallbackExecutor.hpp"

#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlService.hpp"
#include "MacHostPlatform/Browser/linux/LinuxBrowserShortcuts.hpp"

namespace vemora {

namespace {

bool meansNoRoute(const MacBrowserAXCommandError& error) {
  using Kind = MacBrowserAXCommandError::Kind;
  return error.kind() == Kind::commandNotFound || error.kind() == Kind::menuUnavailable;
}

bool isSameApplication(const MacBrowserRunningApplication& browser, const MacBrowserRunningApplication& frontmost) {
  if (browser.processIdentifier) return browser.processIdentifier == frontmost.processIdentifier;
  return browser.bundleIdentifier && browser.bundleIdentifier == frontmost.bundleIdentifier;
}

}  // namespace

KeyboardShortcutFallbackExecutor::KeyboardShortcutFallbackExecutor(
    std::shared_ptr<MacBrowserAXCommandExecutor> elements, std::shared_ptr<InputInjecting> input,
    std::shared_ptr<MacBrowserControlPlatform> platform)
    : elements_(std::move(elements)), input_(std::move(input)), platform_(std::move(platform)) {}

asio::awaitable<MacBrowserAXCommandResult> KeyboardShortcutFallbackExecutor::execute(
    MacBrowserAXCommand command, MacBrowserRunningApplication application) {
  const HostBrowserAction action = command.action;
  try {
    auto result = co_await elements_->execute(std::move(command), application);
    // Nothing found counts as done in the tables only because there is nothing to
    // stop; here the tree may simply not show the control, so the chord is sent.
    if (result.status != MacBrowserAXCommandStatus::missingNoop) co_return result;
  } catch (const MacBrowserAXCommandError& error) {
    if (!meansNoRoute(error)) throw;
  }
  auto frontmost = co_await platform_->frontmostApplication();
  if (!frontmost || !isSameApplication(application, *frontmost)) {
    throw MacBrowserControlService::noSupportedBrowserFocused(action);
  }
  const LinuxBrowserShortcut shortcut = linuxBrowserShortcut(action);
  co_await input_->key(shortcut.usage, HostKeyAction::down, shortcut.modifiers);
  co_await input_->key(shortcut.usage, HostKeyAction::up, shortcut.modifiers);
  co_return MacBrowserAXCommandResult{MacBrowserAXCommandStatus::pressed, "keyboard", "shortcut=" + shortcut.text};
}

}  // namespace vemora
