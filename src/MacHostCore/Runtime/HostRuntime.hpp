#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MacHostCore/Async/AsyncMutex.hpp"
#include "MacHostCore/Async/AsyncStream.hpp"
#include "MacHostCore/Async/CoalescedRequests.hpp"
#include "MacHostCore/Async/TaskHandle.hpp"
#include "MacHostCore/Commands/HostCommandRouter.hpp"
#include "MacHostCore/Commands/HostCommandRouterDelegate.hpp"
#include "MacHostCore/Discovery/MdnsServicePublishing.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "MacHostCore/Pairing/HostTrustedDevice.hpp"
#include "MacHostCore/Pairing/PairingStore.hpp"
#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"
#include "MacHostCore/Runtime/HostRuntimeSnapshot.hpp"
#include "MacHostCore/Runtime/PendingHandshakes.hpp"
#include "MacHostCore/Session/HostSessionCoordinator.hpp"
#include "MacHostCore/Transport/HostTransportServer.hpp"

namespace vemora {

class InputPlayoutBuffer;
class MediaStateSubscription;
class AppCatalogStateSubscription;

// The host engine for one configuration: it listens, advertises itself, runs the
// pairing or resume handshake and the hello exchange, keeps the one active phone,
// queues and gates its commands, routes them to the platform services, smooths
// UDP pointer input and pushes host, media and app-catalog state.
//
// Everything runs on the executor given at creation. Tasks started by the runtime
// hold it weakly or only while they serve a connection; once stopped and released
// it is destroyed.
class HostRuntime : public HostCommandRouterDelegate, public std::enable_shared_from_this<HostRuntime> {
 public:
  // Limits on connections that have not finished their handshake.
  struct HandshakeLimits {
    std::chrono::nanoseconds timeout;
    std::size_t maxPending;
  };
  static constexpr HandshakeLimits defaultHandshakeLimits{PendingHandshakes::defaultTimeout,
                                                          PendingHandshakes::defaultLimit};

  // Reads the trusted-device file; throws when the state directory cannot be
  // created or the file cannot be read.
  static std::shared_ptr<HostRuntime> create(asio::any_io_executor executor, HostConfiguration configuration,
                                             HostPlatformServices services,
                                             std::uint64_t appCatalogSubscriptionPollIntervalNanoseconds,
                                             std::shared_ptr<HostReportObserver> reports,
                                             MdnsServiceFactory mdnsServiceFactory,
                                             HandshakeLimits limits = defaultHandshakeLimits);
  // The same with the machine's own mDNS publisher.
  static std::shared_ptr<HostRuntime> create(asio::any_io_executor executor, HostConfiguration configuration,
                                             HostPlatformServices services,
                                             std::uint64_t appCatalogSubscriptionPollIntervalNanoseconds,
                                             std::shared_ptr<HostReportObserver> reports);
  ~HostRuntime() override;

  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // Starts listening and advertising; returns the last snapshot when already
  // running. Start, refresh and graceful stop never overlap one another.
  asio::awaitable<HostRuntimeSnapshot> start();
  // Immediate stop: no goodbye.
  void stop();
  // Stop with a goodbye to a phone that completed its handshake, bounded by
  // `timeout` seconds (a negative timeout counts as 0).
  asio::awaitable<void> stopGracefully(double timeout);
  HostRuntimeStatus latestStatus() const;

  // Throws only while running and enabling, when the identity cannot be loaded.
  void setMdnsAdvertisingEnabled(bool enabled);
  asio::awaitable<void> setMouseInputSmoothingEnabled(bool enabled);
  // Drops the active phone without a goodbye.
  void disconnectActiveClient();

  // A new pairing code while running; starts a stopped runtime. A stop that comes
  // meanwhile wins: the runtime stays stopped and this throws transportUnavailable.
  asio::awaitable<HostRuntimeSnapshot> refreshPairingWindow();
  asio::awaitable<void> cancelPairingWindow();
  asio::awaitable<std::vector<HostTrustedDevice>> trustedDevices();
  // A removed device that is the active phone is disconnected at once.
  asio::awaitable<void> removeTrustedDevice(std::string id);
  asio::awaitable<void> removeAllTrustedDevices();

  // HostCommandRouterDelegate
  asio::awaitable<void> handleStateSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                std::shared_ptr<HostRuntimeChannel> channel) override;
  void queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                           std::string reason) noexcept override;
  void scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept override;
  void queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                std::string reason) noexcept override;

  // Use create(): the parts that refer back to the runtime are built there.
  HostRuntime(asio::any_io_executor executor, HostConfiguration configuration, HostPlatformServices services,
              std::shared_ptr<HostReportObserver> reports, MdnsServiceFactory mdnsServiceFactory,
              HandshakeLimits limits);

 private:
  struct LockRecord {
    HostLockState state = HostLockState::unspecified;
    std::uint64_t version = 1;
  };

  // Lifecycle.
  asio::awaitable<HostRuntimeSnapshot> startLocked();
  asio::awaitable<HostRuntimeSnapshot> openWindowAndRecord(HostIdentity identity);
  void stopListening();
  std::optional<HostSessionCoordinator::ClearedActiveClient> clearActiveClientState();
  void updateState(bool isRunning, const std::optional<HostRuntimeSnapshot>& snapshot);
  // The configuration with the ports really bound.
  HostConfiguration effectiveConfiguration() const;
  HostConfiguration effectiveConfigurationLocked() const;  // serviceLock_ held
  // The stop count while the runtime listens; none while it does not.
  std::optional<std::uint64_t> listeningGeneration() const;
  // Publishes the advertisement unless one is published or on its way, or a stop
  // has come since `generation`. The publisher is called outside serviceLock_.
  void publishAdvertisement(const HostIdentity& identity, std::uint64_t generation);
  void resetPlayoutInBackground();
  // Lets go of whatever keys and buttons a phone left down; a failure is only
  // written to the diagnostics.
  asio::awaitable<void> releaseHeldInput();
  void emit(const std::string& line) const;
  void disconnectIfActive(const std::function<bool(const HostActiveClient&)>& removed);

  // Lock state.
  // Called with serviceLock_ held.
  void startLockStateMonitor(AsyncStream<HostLockState> updates);
  void handleLockStateObservation(HostLockState state);
  void queueHostStatePush();
  asio::awaitable<void> pushHostState();
  LockRecord lockRecord() const;

  // Connections.
  asio::awaitable<void> handleConnection(std::shared_ptr<HostRuntimeChannel> channel, HostIdentity identity);
  asio::awaitable<void> handlePairing(Vemora_V1_PairingRequest request, std::shared_ptr<HostRuntimeChannel> channel,
                                      HostIdentity identity, std::uint64_t handshakeTicket);
  asio::awaitable<void> handleSessionResume(Vemora_V1_SessionResume request,
                                            std::shared_ptr<HostRuntimeChannel> channel, HostIdentity identity,
                                            std::uint64_t handshakeTicket);
  asio::awaitable<void> finishHandshake(std::shared_ptr<HostRuntimeChannel> channel, HostIdentity identity,
                                        HostActiveClient client, std::uint64_t handshakeTicket);
  asio::awaitable<std::string> activateClient(HostActiveClient client, std::shared_ptr<HostRuntimeChannel> channel,
                                              std::shared_ptr<UdpSession> udpSession);
  void clearActiveClient(const std::string& connectionID);
  asio::awaitable<void> sendHostGoodbye(std::shared_ptr<HostRuntimeChannel> channel,
                                        Vemora_V1_HostGoodbyeReason reason, double timeout);
  asio::awaitable<void> receiveCommandLoop(std::shared_ptr<HostRuntimeChannel> channel, std::string connectionID);
  asio::awaitable<void> handleCommand(Vemora_V1_Envelope envelope, std::shared_ptr<HostRuntimeChannel> channel,
                                      std::function<bool()> reportingAllowed);
  void reportingConsentDidChange();
  bool isActiveChannel(const std::shared_ptr<HostRuntimeChannel>& channel) const;

  // UDP pointer input.
  asio::awaitable<void> handleUdpPacket(Bytes datagram);

  void stopSubscriptions(const std::string& reason);

  const asio::any_io_executor executor_;
  const HostConfiguration configuration_;
  const HostPlatformServices services_;
  const std::shared_ptr<HostReportObserver> reports_;
  const MdnsServiceFactory mdnsServiceFactory_;
  const EnvelopeFactory envelopes_;
  HostIdentityStore identityStore_;
  PairingStore pairingStore_;
  HostTransportServer transportServer_;
  HostSessionCoordinator sessions_;
  std::shared_ptr<PendingHandshakes> pendingHandshakes_;
  std::shared_ptr<InputPlayoutBuffer> inputPlayout_;
  std::shared_ptr<MediaStateSubscription> mediaSubscription_;
  std::shared_ptr<AppCatalogStateSubscription> appCatalogSubscription_;
  std::unique_ptr<HostCommandRouter> commandRouter_;

  // Start, refresh and graceful stop run one at a time, suspensions included.
  AsyncMutex lifecycle_;

  mutable std::mutex hostStateLock_;
  LockRecord lock_;
  // Host-state pushes to the active phone: only the latest record matters.
  CoalescedRequests<std::monostate> hostStatePushes_;

  mutable std::mutex stateLock_;
  bool isMdnsAdvertisingEnabled_;
  bool isStarted_ = false;
  std::optional<HostRuntimeSnapshot> lastSnapshot_;
  std::optional<std::string> currentQrPayload_;
  std::optional<std::chrono::system_clock::time_point> currentPairingExpiresAt_;

  // Listeners, advertisement and watcher change together under this lock, so a
  // stop never leaves one of them running behind a stopped state. Every
  // handshake reads the bound ports under it, so nothing slow runs under it:
  // the publisher and the lock-state service are called outside.
  mutable std::mutex serviceLock_;
  bool isListening_ = false;
  std::shared_ptr<MdnsServicePublishing> mdnsService_;
  bool isPublishingAdvertisement_ = false;
  std::optional<TaskHandle> lockStateMonitorTask_;
  // Counts stops, so that a start or refresh overtaken by a stop knows to undo
  // itself.
  std::uint64_t stopGeneration_ = 0;
};

}  // namespace vemora
