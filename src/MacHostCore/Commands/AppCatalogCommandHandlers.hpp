#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "MacHostCore/Commands/HostCommandRouterDelegate.hpp"
#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"

namespace vemora {

// Listing the host's apps, fetching one app's icon, and launching, activating or
// closing an app. An app id from the phone is only ever handed to the catalog as
// a lookup key. After launch, activate and close the runtime is asked for an
// unforced catalog push, so a subscribed phone sees the change, if there is one.
class AppCatalogCommandHandlers {
 public:
  AppCatalogCommandHandlers(std::shared_ptr<AppCatalogService> apps, std::weak_ptr<HostCommandRouterDelegate> delegate)
      : apps_(std::move(apps)), delegate_(std::move(delegate)) {}

  // List and icon are answered with their data, never with an acknowledgement.
  asio::awaitable<void> appList(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> appIcon(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> appLaunch(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> appActivate(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> appClose(std::shared_ptr<RoutedCommand> command) const;

 private:
  // Acknowledges a performed launch, activation or close and asks for the push.
  asio::awaitable<void> finishAppChange(std::shared_ptr<RoutedCommand> command, const char* reason) const;

  std::shared_ptr<AppCatalogService> apps_;
  std::weak_ptr<HostCommandRouterDelegate> delegate_;
};

}  // namespace vemora
