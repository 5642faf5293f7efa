#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "MacHostCore/Pairing/HostTrustedDevice.hpp"
#include "MacHostCore/Runtime/HostRuntimeSnapshot.hpp"

namespace vemora {

// The host runtime as the application drives it: exactly the calls the
// application makes, so that its models can be tested over a fake runtime.
//
// The asynchronous operations run on the core executor of the factory that made
// the engine (HostServicesFactory::coreExecutor()); the GUI thread awaits them with
// onCore. The synchronous ones may be called from the GUI thread. The two readers
// take only the runtime's own locks, each for a copy. Turning discovery on while
// the runtime runs does more on the calling thread: it loads the identity key
// (creating it on a first start, a small fsynced file) and starts Avahi's client
// and poll thread; turning it off stops that thread. An awaitable keeps what it
// needs alive, so the engine may be released while one is still running.
class HostEngine {
 public:
  virtual ~HostEngine() = default;

  // The last snapshot while already running.
  virtual asio::awaitable<HostRuntimeSnapshot> start() = 0;
  // A goodbye to the connected phone bounded by `timeout`, then the stop.
  virtual asio::awaitable<void> stopGracefully(std::chrono::duration<double> timeout) = 0;
  virtual HostRuntimeStatus latestStatus() const = 0;

  // Throws only while running and enabling, when the identity cannot be loaded.
  virtual void setMdnsAdvertisingEnabled(bool enabled) = 0;
  virtual asio::awaitable<void> setMouseInputSmoothingEnabled(bool enabled) = 0;

  // Starts the runtime first when it is not running.
  virtual asio::awaitable<HostRuntimeSnapshot> refreshPairingWindow() = 0;
  virtual asio::awaitable<void> cancelPairingWindow() = 0;

  // Most recently seen first.
  virtual asio::awaitable<std::vector<HostTrustedDevice>> trustedDevices() = 0;
  // Changes whenever trustedDevices() may answer otherwise; equal versions mean
  // the last answer still holds.
  virtual std::uint64_t trustedDevicesVersion() const = 0;
  virtual asio::awaitable<void> removeTrustedDevice(std::string id) = 0;
};

}  // namespace vemora
