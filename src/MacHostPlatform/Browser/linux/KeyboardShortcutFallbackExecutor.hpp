#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlPlatform.hpp"

namespace vemora {

// Linux browsers expose fewer routes than the element tables expect: one family
// has no menu bar at all, the other builds its menu items only once a menu is
// opened. Where the tree offers no route (no menu bar, nothing found), the
// browser receives the action's keyboard chord through the input service
// instead; the result's path reads "keyboard". Everything else the element
// executor decides stands: a disabled element, a failed press, an untrusted
// process.
//
// A chord goes to whatever window has the focus, and the search before it can
// take seconds, so the browser must still be frontmost (asked of `platform`)
// right before the chord is sent: otherwise the action is refused as one with no
// supported browser in front, and ctrl+w never closes another application's tab.
class KeyboardShortcutFallbackExecutor : public MacBrowserAXCommandExecutor {
 public:
  KeyboardShortcutFallbackExecutor(std::shared_ptr<MacBrowserAXCommandExecutor> elements,
                                   std::shared_ptr<InputInjecting> input,
                                   std::shared_ptr<MacBrowserControlPlatform> platform);

  asio::awaitable<MacBrowserAXCommandResult> execute(MacBrowserAXCommand command,
                                                     MacBrowserRunningApplication application) override;

 private:
  std::shared_ptr<MacBrowserAXCommandExecutor> elements_;
  std::shared_ptr<InputInjecting> input_;
  std::shared_ptr<MacBrowserControlPlatform> platform_;
};

}  // namespace vemora
