#pragma once

#include <asio/awaitable.hpp>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"

namespace vemora {

// Browser commands; failures are thrown as HostBrowserControlError.
class BrowserControlService {
 public:
  virtual ~BrowserControlService() = default;
  virtual asio::awaitable<void> perform(HostBrowserAction action) = 0;
};

}  // namespace vemora
