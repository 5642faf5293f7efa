#include "MacHostPlatform/Browser/linux/KeyboardShortcutFallbackExecutor.hpp"

#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"
#include "MacHostPlatform/Browser/linux/LinuxBrowserShortcuts.hpp"

namespace vemora {

namespace {

bool meansNoRoute(const MacBrowserAXCommandError& error) {
  using Kind = MacBrowserAXCommandError::Kind;
  return error.kind() == Kind::commandNotFound || error.kind() == Kind::menuUnavailable;
}

}  // namespace

KeyboardShortcutFallbackExecutor::KeyboardShortcutFallbackExecutor(
    std::shared_ptr<MacBrowserAXCommandExecutor> elements, std::shared_ptr<InputInjecting> input)
    : elements_(std::move(elements)), input_(std::move(input)) {}

asio::awaitable<MacBrowserAXCommandResult> KeyboardShortcutFallbackExecutor::execute(
    MacBrowserAXCommand command, MacBrowserRunningApplication application) {
  const HostBrowserAction action = command.action;
  try {
    auto result = co_await elements_->execute(std::move(command), std::move(application));
    // Nothing found counts as done in the tables only because there is nothing to
    // stop; here the tree may simply not show the control, so the chord is sent.
    if (result.status != MacBrowserAXCommandStatus::missingNoop) co_return result;
  } catch (const MacBrowserAXCommandError& error) {
    if (!meansNoRoute(error)) throw;
  }
  const LinuxBrowserShortcut shortcut = linuxBrowserShortcut(action);
  co_await input_->key(shortcut.usage, HostKeyAction::down, shortcut.modifiers);
  co_await input_->key(shortcut.usage, HostKeyAction::up, shortcut.modifiers);
  co_return MacBrowserAXCommandResult{MacBrowserAXCommandStatus::pressed, "keyboard", "shortcut=" + shortcut.text};
}

}  // namespace vemora
