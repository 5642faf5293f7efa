#pragma once

#include <asio/awaitable.hpp>

#include "Base/Async/AsyncStream.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"

namespace vemora {

// Now-playing control and state.
class MediaControlService {
 public:
  virtual ~MediaControlService() = default;
  virtual asio::awaitable<void> perform(HostMediaAction action) = 0;
  virtual asio::awaitable<HostMediaState> state() = 0;
  // A new, independent stream on every call, yielding each state the service
  // observes; it does not throw and does not wait.
  virtual AsyncStream<HostMediaState> stateUpdates() = 0;
};

}  // namespace vemora
