#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/Strand.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"

namespace vemora {

// One media-state stream's gate: the volume poll and the now-playing follower
// both deliver through it, one state at a time on its strand, so the stream
// never carries the same state twice in a row.
class MacMediaStateUpdateEmitter : public std::enable_shared_from_this<MacMediaStateUpdateEmitter> {
 public:
  MacMediaStateUpdateEmitter(asio::any_io_executor executor, AsyncStream<HostMediaState>::Continuation continuation);

  asio::awaitable<void> yield(HostMediaState state);

 private:
  void deliver(HostMediaState state);

  Strand strand_;
  std::optional<HostMediaState> lastState_;
  AsyncStream<HostMediaState>::Continuation continuation_;
};

}  // namespace vemora
