/*
 * Carries out the phone's app catalog commands through the app service. Listing and icon requests
 * are answered with a response envelope, while launch, activate and close are acknowledged and
 * then followed by a catalog push through the delegate.
 */
#include "MacHostCore/Runtime/AppCatalogCommandHandlers.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vemora {

std::uint32_t AppCatalogCommandHandlers::effectiveIconSize(std::uint32_t preferredSize) {
  // Zero means no size was asked for and gives 64; other sizes are clamped, so 8 becomes 16, 300
  // becomes 256 and 100 stays 100.
  if (preferredSize == 0) return 64;
  return std::clamp<std::uint32_t>(preferredSize, 16, 256);
}

asio::awaitable<void> AppCatalogCommandHandlers::appList(std::shared_ptr<RoutedCommand> command) const {
  std::vector<HostAppInfo> apps = co_await apps_->list(command->envelope().app_list_request().include_icons());
  co_await command->reply(command->envelopes().appListResponse(apps, command->requestID()));
}

asio::awaitable<void> AppCatalogCommandHandlers::appIcon(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_AppIconRequest& request = command->envelope().app_icon_request();
  HostAppInfo app = co_await apps_->icon(request.app_id(), effectiveIconSize(request.preferred_size()));
  co_await command->reply(command->envelopes().appIconResponse(app, command->requestID()));
}

asio::awaitable<void> AppCatalogCommandHandlers::appLaunch(std::shared_ptr<RoutedCommand> command) const {
  // If launching throws, finishAppChange is skipped, so no acknowledgement or push is sent here.
  co_await apps_->launch(command->envelope().app_launch().app_id());
  co_await finishAppChange(command, "app-launch");
}

asio::awaitable<void> AppCatalogCommandHandlers::appActivate(std::shared_ptr<RoutedCommand> command) const {
  co_await apps_->activate(command->envelope().app_activate().app_id());
  co_await finishAppChange(command, "app-activate");
}

asio::awaitable<void> AppCatalogCommandHandlers::appClose(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_AppClose& request = command->envelope().app_close();
  co_await apps_->close(request.app_id(), request.force());
  co_await finishAppChange(command, "app-close");
}

asio::awaitable<void> AppCatalogCommandHandlers::finishAppChange(std::shared_ptr<RoutedCommand> command,
                                                                 const char* reason) const {
  // Acknowledged before the push is queued; the delegate is held weakly, so none is queued once it
  // is gone.
  co_await command->acknowledge();
  // Unforced: a catalog the phone already has is not sent again.
  if (auto delegate = delegate_.lock()) delegate->queueAppCatalogStatePush(command->channel(), false, reason);
}

}  // namespace vemora
