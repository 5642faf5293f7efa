#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostMenuApp/Services/HostEngine.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// A runtime that records the application's calls as text ("start()",
// "stopGracefully(1)", "setMdnsAdvertisingEnabled(false)",
// "setMouseInputSmoothingEnabled(true)", "refreshPairingWindow()",
// "cancelPairingWindow()", "trustedDevices()", "removeTrustedDevice(id)") and keeps
// a status the way the real runtime does: a start while stopped and every refresh
// open a new pairing window (a start while running changes nothing); a cancel
// clears the pairing URL, a stop leaves it; a pairing phone closes the window and
// becomes the active client; a stop drops the active client. latestStatus() is
// not recorded, since the application polls it every second. Failures are scripted
// with failNext, and holdCalls keeps the asynchronous calls waiting.
class FakeHostEngine : public HostEngine, public CallRecorder {
 public:
  static constexpr std::uint16_t tcpPort = 54321;
  static constexpr std::uint16_t udpPort = 54322;
  static constexpr double pairingWindowSeconds = 300;

  asio::awaitable<HostRuntimeSnapshot> start() override {
    co_await enter("start()");
    std::lock_guard lock(mutex_);
    if (status_.isRunning) co_return lastSnapshot_;
    co_return openWindowLocked();
  }

  asio::awaitable<void> stopGracefully(std::chrono::duration<double> timeout) override {
    std::ostringstream call;
    call << "stopGracefully(" << timeout.count() << ")";
    co_await enter(call.str());
    std::lock_guard lock(mutex_);
    status_.isRunning = false;
    status_.activeConnectionCount = 0;
    status_.activeClient.reset();
  }

  HostRuntimeStatus latestStatus() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void setMdnsAdvertisingEnabled(bool enabled) override {
    record("setMdnsAdvertisingEnabled(" + boolText(enabled) + ")");
  }

  asio::awaitable<void> setMouseInputSmoothingEnabled(bool enabled) override {
    co_await enter("setMouseInputSmoothingEnabled(" + boolText(enabled) + ")");
  }

  asio::awaitable<HostRuntimeSnapshot> refreshPairingWindow() override {
    co_await enter("refreshPairingWindow()");
    std::lock_guard lock(mutex_);
    co_return openWindowLocked();
  }

  asio::awaitable<void> cancelPairingWindow() override {
    co_await enter("cancelPairingWindow()");
    std::lock_guard lock(mutex_);
    status_.qrPayload.reset();
    status_.pairingExpiresAt.reset();
  }

  asio::awaitable<std::vector<HostTrustedDevice>> trustedDevices() override {
    co_await enter("trustedDevices()");
    std::lock_guard lock(mutex_);
    co_return devices_;
  }

  // A fake cannot tell whether its devices changed since the application last
  // listed them: unless a test fixes the version, every look finds a new one,
  // never one another fake gave, as runtimes never share a version.
  std::uint64_t trustedDevicesVersion() const override {
    static std::atomic<std::uint64_t> looks{0};
    std::lock_guard lock(mutex_);
    return fixedDevicesVersion_ ? *fixedDevicesVersion_ : ++looks;
  }
  void fixTrustedDevicesVersion(std::optional<std::uint64_t> version) {
    std::lock_guard lock(mutex_);
    fixedDevicesVersion_ = version;
  }

  asio::awaitable<void> removeTrustedDevice(std::string id) override {
    co_await enter("removeTrustedDevice(" + id + ")");
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const HostTrustedDevice& device) { return device.id == id; });
  }

  // A phone pairing with the open window: the window closes and the phone is
  // the active client.
  void pairPhone(HostActiveClient client) {
    std::lock_guard lock(mutex_);
    status_.qrPayload.reset();
    status_.pairingExpiresAt.reset();
    status_.activeConnectionCount = 1;
    status_.activeClient = std::move(client);
  }
  void disconnectPhone() {
    std::lock_guard lock(mutex_);
    status_.activeConnectionCount = 0;
    status_.activeClient.reset();
  }
  void setTrustedDevices(std::vector<HostTrustedDevice> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }

 private:
  HostRuntimeSnapshot openWindowLocked() {
    auto expiresAt = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                            std::chrono::duration<double>(pairingWindowSeconds));
    lastSnapshot_ = {"0123456789abcdef0123456789abcdef",
                     "vemora://pair?d=fake-window-" + std::to_string(++windows_),
                     tcpPort,
                     udpPort,
                     expiresAt,
                     std::nullopt};
    status_.isRunning = true;
    status_.hostID = lastSnapshot_.hostID;
    status_.qrPayload = lastSnapshot_.qrPayload;
    status_.pairingExpiresAt = expiresAt;
    return lastSnapshot_;
  }

  mutable std::mutex mutex_;
  HostRuntimeStatus status_{false, std::nullopt, tcpPort, udpPort, std::nullopt, std::nullopt, 0, std::nullopt};
  HostRuntimeSnapshot lastSnapshot_;
  std::vector<HostTrustedDevice> devices_;
  std::optional<std::uint64_t> fixedDevicesVersion_;
  int windows_ = 0;
};

}  // namespace vemora::test
