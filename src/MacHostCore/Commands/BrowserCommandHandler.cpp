/*
 * Maps the phone's browser action to the host's and performs it, then acknowledges.
 */
#include "MacHostCore/Commands/BrowserCommandHandler.hpp"

#include "MacHostCore/Commands/HostRuntimeMappings.hpp"

namespace vemora {

asio::awaitable<void> BrowserCommandHandler::browserCommand(std::shared_ptr<RoutedCommand> command) const {
  HostBrowserAction action = mapBrowserAction(command->envelope().browser_command().action());
  co_await browser_->perform(action);
  // Reached only when perform returns without throwing.
  co_await command->acknowledge();
}

}  // namespace vemora
