/*
 * The default two-flag list drops forceRefresh and awaits the one-flag list.
 */
#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"

namespace vemora {

asio::awaitable<std::vector<HostAppInfo>> AppCatalogService::list(bool includeIcons, bool) {
  co_return co_await list(includeIcons);
}

}  // namespace vemora
