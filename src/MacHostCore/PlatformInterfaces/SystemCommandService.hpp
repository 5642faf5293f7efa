#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>

#include "MacHostCore/PlatformInterfaces/HostSystemAction.hpp"

namespace vemora {

// Power, session and desktop commands.
class SystemCommandService {
 public:
  virtual ~SystemCommandService() = default;
  virtual asio::awaitable<void> perform(HostSystemAction action, std::uint32_t delaySeconds, bool force) = 0;
};

}  // namespace vemora
