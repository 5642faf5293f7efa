#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>

#include "Base/Async/TaskHandle.hpp"
#include "MacHostCore/PlatformInterfaces/HostSystemAction.hpp"

namespace vemora {

// Power, session and desktop commands.
class SystemCommandService {
 public:
  virtual ~SystemCommandService() = default;
  // The delay ends early when `task` is cancelled (the phone that asked has gone,
  // or the host is stopping): the call then throws the cancellation error and
  // performs nothing.
  virtual asio::awaitable<void> perform(HostSystemAction action, std::uint32_t delaySeconds, bool force,
                                        TaskHandle task) = 0;
};

}  // namespace vemora
