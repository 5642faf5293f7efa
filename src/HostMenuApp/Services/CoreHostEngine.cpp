/*
 * Adapts a shared HostRuntime to the HostEngine interface. The synchronous calls go straight to
 * the runtime. Each asynchronous one wraps the runtime's coroutine in holdingRuntime, which takes
 * its own shared_ptr copy, so the runtime lives until that awaitable finishes even if this engine
 * is released first.
 */
#include "HostMenuApp/Services/CoreHostEngine.hpp"

#include <type_traits>
#include <utility>

namespace vemora {
namespace {

// The runtime's coroutines refer to the runtime without owning it, and the
// application may replace its engine while a call is under way: each call's frame
// holds the runtime until the call ends.
template <class Result, class... Parameters, class... Arguments>
asio::awaitable<Result> holdingRuntime(std::shared_ptr<HostRuntime> runtime,
                                       asio::awaitable<Result> (HostRuntime::*operation)(Parameters...),
                                       Arguments... arguments) {
  // if constexpr picks the branch at compile time: a void operation is only awaited, and any other
  // returns what it awaited.
  if constexpr (std::is_void_v<Result>) {
    co_await ((*runtime).*operation)(std::move(arguments)...);
  } else {
    co_return co_await ((*runtime).*operation)(std::move(arguments)...);
  }
}

}  // namespace

CoreHostEngine::CoreHostEngine(std::shared_ptr<HostRuntime> runtime) : runtime_(std::move(runtime)) {}

// Only builds the wrapper's awaitable; an asio awaitable runs when it is awaited, on the executor
// that runs that await, which is the core executor when the caller goes through onCore.
asio::awaitable<HostRuntimeSnapshot> CoreHostEngine::start() { return holdingRuntime(runtime_, &HostRuntime::start); }

asio::awaitable<void> CoreHostEngine::stopGracefully(std::chrono::duration<double> timeout) {
  return holdingRuntime(runtime_, &HostRuntime::stopGracefully, timeout);
}

HostRuntimeStatus CoreHostEngine::latestStatus() const { return runtime_->latestStatus(); }

void CoreHostEngine::setMdnsAdvertisingEnabled(bool enabled) { runtime_->setMdnsAdvertisingEnabled(enabled); }

asio::awaitable<void> CoreHostEngine::setMouseInputSmoothingEnabled(bool enabled) {
  return holdingRuntime(runtime_, &HostRuntime::setMouseInputSmoothingEnabled, enabled);
}

asio::awaitable<HostRuntimeSnapshot> CoreHostEngine::refreshPairingWindow() {
  return holdingRuntime(runtime_, &HostRuntime::refreshPairingWindow);
}

asio::awaitable<void> CoreHostEngine::cancelPairingWindow() {
  return holdingRuntime(runtime_, &HostRuntime::cancelPairingWindow);
}

asio::awaitable<std::vector<HostTrustedDevice>> CoreHostEngine::trustedDevices() {
  return holdingRuntime(runtime_, &HostRuntime::trustedDevices);
}

std::uint64_t CoreHostEngine::trustedDevicesVersion() const { return runtime_->trustedDevicesVersion(); }

asio::awaitable<void> CoreHostEngine::removeTrustedDevice(std::string id) {
  return holdingRuntime(runtime_, &HostRuntime::removeTrustedDevice, std::move(id));
}

}  // namespace vemora
