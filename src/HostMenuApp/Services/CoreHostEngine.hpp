/*
 * Declares the HostEngine backed by a real HostRuntime: each override forwards to the runtime call
 * of the same purpose, and the asynchronous ones go through a wrapper that keeps the runtime alive
 * for the whole call.
 */
#pragma once

#include <memory>

#include "HostMenuApp/Services/HostEngine.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"

namespace vemora {

// The real runtime behind the application's engine interface.
class CoreHostEngine : public HostEngine {
 public:
  explicit CoreHostEngine(std::shared_ptr<HostRuntime> runtime);

  asio::awaitable<HostRuntimeSnapshot> start() override;
  asio::awaitable<void> stopGracefully(std::chrono::duration<double> timeout) override;
  HostRuntimeStatus latestStatus() const override;
  void setMdnsAdvertisingEnabled(bool enabled) override;
  asio::awaitable<void> setMouseInputSmoothingEnabled(bool enabled) override;
  asio::awaitable<HostRuntimeSnapshot> refreshPairingWindow() override;
  asio::awaitable<void> cancelPairingWindow() override;
  asio::awaitable<std::vector<HostTrustedDevice>> trustedDevices() override;
  std::uint64_t trustedDevicesVersion() const override;
  asio::awaitable<void> removeTrustedDevice(std::string id) override;

 private:
  // Shared rather than owned alone, because every awaitable this engine hands out takes its own
  // copy of the pointer.
  const std::shared_ptr<HostRuntime> runtime_;
};

}  // namespace vemora
