#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/BrowserControlService.hpp"

namespace vemora {

// Browser commands (navigation, tabs, zoom, find, ...): acknowledged when asked,
// never answered with data and never followed by a state push.
class BrowserCommandHandler {
 public:
  explicit BrowserCommandHandler(std::shared_ptr<BrowserControlService> browser) : browser_(std::move(browser)) {}

  asio::awaitable<void> browserCommand(std::shared_ptr<RoutedCommand> command) const;

 private:
  std::shared_ptr<BrowserControlService> browser_;
};

}  // namespace vemora
