/*
 * Builds a stream, yields the fixed state once and finishes it before returning, so each reader
 * gets one value and then the end.
 */
#include "MacHostCore/PlatformInterfaces/StaticHostLockStateService.hpp"

namespace vemora {

AsyncStream<HostLockState> StaticHostLockStateService::stateUpdates() {
  auto [stream, continuation] = AsyncStream<HostLockState>::makeStream();
  continuation.yield(state);
  continuation.finish();
  return std::move(stream);
}

}  // namespace vemora
