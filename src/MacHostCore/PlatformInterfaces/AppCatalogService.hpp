#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "MacHostCore/PlatformInterfaces/HostAppInfo.hpp"

namespace vemora {

// The launchable and running applications.
class AppCatalogService {
 public:
  virtual ~AppCatalogService() = default;
  // In catalog order.
  virtual asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons) = 0;
  // `forceRefresh` bypasses any cached catalog. A catalog without a cache need not
  // override this: by default it ignores the flag and answers list(includeIcons).
  virtual asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons, bool forceRefresh);
  // One entry carrying the icon; `preferredSize` 0 lets the catalog choose.
  virtual asio::awaitable<HostAppInfo> icon(std::string appID, std::uint32_t preferredSize) = 0;
  virtual asio::awaitable<void> launch(std::string appID) = 0;
  virtual asio::awaitable<void> activate(std::string appID) = 0;
  virtual asio::awaitable<void> close(std::string appID, bool force) = 0;
};

}  // namespace vemora
