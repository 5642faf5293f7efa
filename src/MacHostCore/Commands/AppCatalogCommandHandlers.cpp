/*
 * Handles the phone's app commands by passing each request's fields straight to the catalog
 * service. List and icon reply with the data the catalog returns under the request's id. Launch,
 * activate and close await the catalog, then share one finishing step that acknowledges and asks
 * for a push.
 */
#include "MacHostCore/Commands/AppCatalogCommandHandlers.hpp"

#include <string>
#include <vector>

namespace vemora {

asio::awaitable<void> AppCatalogCommandHandlers::appList(std::shared_ptr<RoutedCommand> command) const {
  // The icon flag goes to the catalog as sent.
  std::vector<HostAppInfo> apps = co_await apps_->list(command->envelope().app_list_request().include_icons());
  co_await command->reply(command->envelopes().appListResponse(apps, command->requestID()));
}

asio::awaitable<void> AppCatalogCommandHandlers::appIcon(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_AppIconRequest& request = command->envelope().app_icon_request();
  // The size goes to the catalog as asked (0 included); choosing the icon's size is its business.
  HostAppInfo app = co_await apps_->icon(request.app_id(), request.preferred_size());
  co_await command->reply(command->envelopes().appIconResponse(app, command->requestID()));
}

asio::awaitable<void> AppCatalogCommandHandlers::appLaunch(std::shared_ptr<RoutedCommand> command) const {
  // If the catalog throws, finishAppChange is never reached: no acknowledgement and no push.
  co_await apps_->launch(command->envelope().app_launch().app_id());
  co_await finishAppChange(command, "app-launch");
}

asio::awaitable<void> AppCatalogCommandHandlers::appActivate(std::shared_ptr<RoutedCommand> command) const {
  co_await apps_->activate(command->envelope().app_activate().app_id());
  co_await finishAppChange(command, "app-activate");
}

asio::awaitable<void> AppCatalogCommandHandlers::appClose(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_AppClose& request = command->envelope().app_close();
  // The force flag is passed through; what it changes is up to the catalog.
  co_await apps_->close(request.app_id(), request.force());
  co_await finishAppChange(command, "app-close");
}

asio::awaitable<void> AppCatalogCommandHandlers::finishAppChange(std::shared_ptr<RoutedCommand> command,
                                                                 const char* reason) const {
  // The acknowledgement goes out before the push is queued. If the runtime is gone, the lock fails
  // and no push is asked for.
  co_await command->acknowledge();
  // Unforced: a catalog the phone already has is not sent again.
  if (auto delegate = delegate_.lock()) delegate->queueAppCatalogStatePush(command->channel(), false, reason);
}

}  // namespace vemora
