#pragma once

#include <optional>

#include "Base/Async/AsyncStream.hpp"
#include "MacHostPlatform/Media/MacNowPlayingAdapterSnapshot.hpp"

namespace vemora {

// What is playing, as the now-playing adapter reports it.
class MacNowPlayingAdapterProviding {
 public:
  virtual ~MacNowPlayingAdapterProviding() = default;
  // A new stream on every call, with its own adapter process, which ends when
  // the stream's consumer drops it. A present element has visible media; an
  // absent one means nothing is visible now, or the adapter failed and is
  // being restarted. An element not yet taken when the next comes may be
  // dropped: each element is the whole current state.
  virtual AsyncStream<std::optional<MacNowPlayingAdapterSnapshot>> snapshots() = 0;
};

}  // namespace vemora
