#pragma once

#include <memory>

#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandExecutor.hpp"

namespace vemora {

// Linux browsers expose fewer routes than the element tables expect: one family
// has no menu bar at all, the other builds its menu items only once a menu is
// opened. Where the tree offers no route (no menu bar, nothing found), the
// browser, which the service has made sure is frontmost, receives the action's
// keyboard chord through the input service instead; the result's path reads
// "keyboard". Everything else the element executor decides stands: a disabled
// element, a failed press, an untrusted process.
class KeyboardShortcutFallbackExecutor : public MacBrowserAXCommandExecutor {
 public:
  KeyboardShortcutFallbackExecutor(std::shared_ptr<MacBrowserAXCommandExecutor> elements,
                                   std::shared_ptr<InputInjecting> input);

  asio::awaitable<MacBrowserAXCommandResult> execute(MacBrowserAXCommand command,
                                                     MacBrowserRunningApplication application) override;

 private:
  std::shared_ptr<MacBrowserAXCommandExecutor> elements_;
  std::shared_ptr<InputInjecting> input_;
};

}  // namespace vemora
