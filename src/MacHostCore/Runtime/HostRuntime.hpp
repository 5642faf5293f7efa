#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/Async/AsyncMutex.hpp"
#include "Base/Async/AsyncStream.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Support/RateLimitedLines.hpp"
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
#include "MacHostCore/Runtime/HostConnection.hpp"
#include "MacHostCore/Runtime/HostRuntimeSnapshot.hpp"
#include "MacHostCore/Runtime/PendingHandshakes.hpp"
#include "MacHostCore/Runtime/ScreenLockState.hpp"
#include "MacHostCore/Session/HostSessionCoordinator.hpp"
#include "MacHostCore/Transport/AdmittedAddresses.hpp"
#include "MacHostCore/Transport/HostTransportServer.hpp"

namespace vemora {

class InputPlayoutBuffer;
class MediaStateSubscription;
class AppCatalogStateSubscription;

// Limits on strangers (see StrangerLimit). Those in hand are at most half the
// listener's cap (maxStrangers) less one and at most maxInHand, those waiting for
// their first message the rest less the listener's batch (a quarter of the rest,
// at least one, at most 16), so that together they leave room in the cap for the
// strangers being accepted; of those waiting, those that hold TLS state are at
// most what a memory budget affords. That cap is by default what the descriptor limit
// leaves after the descriptors the host holds at start and a headroom for what
// it opens later, at most what the memory budget affords; where that is fewer
// than three, one line says so at start and three are allowed.
struct HostHandshakeLimits {
  std::chrono::nanoseconds timeout;
  std::size_t maxInHand;
  std::optional<std::size_t> maxStrangers{};
};

// The host engine for one configuration: it listens, advertises itself, runs the
// pairing or resume handshake and the hello exchange, keeps the one active phone,
// queues and gates its commands, routes them to the platform services, smooths
// UDP pointer input and pushes host, media and app-catalog state.
//
// Everything runs on the executor given at creation. Tasks started by the runtime
// hold it weakly or only while they serve a connection; once stopped and released
// it is destroyed.
//
// Lock order: lifecycleMutex_ (asynchronous, held across suspensions) first, then
// serviceMutex_, then stateMutex_, then the mutexes inside the parts (the
// transport server's stranger limit, screen-lock record, sessions). Nothing
// suspends under a std::mutex.
class HostRuntime : public HostCommandRouterDelegate,
                    public HostConnectionOwner,
                    public std::enable_shared_from_this<HostRuntime> {
 public:
  using HandshakeLimits = HostHandshakeLimits;
  static constexpr HandshakeLimits defaultHandshakeLimits{PendingHandshakes::defaultTimeout,
                                                          PendingHandshakes::defaultInHandLimit};

  // Reads what a start needs from `stateDirectory`, the phones the host trusts
  // and its key (made when there is none), and throws where create() or start()
  // would refuse them. Changes nothing else, so that a launch that asks first,
  // before it makes its services, leaves everything as it was when refused.
  static void readStoredState(asio::any_io_executor executor, const std::filesystem::path& stateDirectory);

  // Reads the trusted-device file; throws when the state directory cannot be
  // created or the file cannot be read. `handshakeSleep` times the handshakes.
  static std::shared_ptr<HostRuntime> create(asio::any_io_executor executor, HostConfiguration configuration,
                                             HostPlatformServices services,
                                             std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
                                             std::shared_ptr<HostReportObserver> reports,
                                             MdnsServiceFactory mdnsServiceFactory,
                                             HandshakeLimits limits = defaultHandshakeLimits,
                                             SleepFunction handshakeSleep = sleepFor);
  // The same with the machine's own mDNS publisher.
  static std::shared_ptr<HostRuntime> create(asio::any_io_executor executor, HostConfiguration configuration,
                                             HostPlatformServices services,
                                             std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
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
  // `timeout` (a negative timeout counts as 0).
  asio::awaitable<void> stopGracefully(std::chrono::duration<double> timeout);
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
  // Changes whenever trustedDevices() may answer otherwise; from any thread.
  std::uint64_t trustedDevicesVersion() const;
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
              HandshakeLimits limits, SleepFunction handshakeSleep);

 private:
  // HostConnectionOwner
  HostConfiguration effectiveConfiguration() const override;
  void pairingCodeUsed() override;
  void reportingConsentDidChange() override;
  void stopSubscriptions(const std::string& reason) override;
  void resetPlayoutInBackground() override;
  asio::awaitable<void> releaseHeldInput() override;

  // What a start opens before the runtime counts as running.
  struct Opening {
    HostRuntimeSnapshot snapshot;
    AsyncStream<HostLockState> lockUpdates;
  };

  // Lifecycle.
  asio::awaitable<HostRuntimeSnapshot> startLocked();
  asio::awaitable<Opening> openForStart(HostIdentity identity);
  asio::awaitable<HostRuntimeSnapshot> openWindowAndRecord(HostIdentity identity);
  void stopListening();
  std::optional<HostSessionCoordinator::ClearedActiveClient> clearActiveClientState();
  void updateState(bool isRunning, const std::optional<HostRuntimeSnapshot>& snapshot);
  HostConfiguration effectiveConfigurationLocked() const;  // serviceMutex_ held
  // The stop count while the runtime listens; none while it does not.
  std::optional<std::uint64_t> listeningGeneration() const;
  // Publishes the advertisement unless one is published or on its way, or a stop
  // has come since `generation`. The publisher is called outside serviceMutex_.
  void publishAdvertisement(const HostIdentity& identity, std::uint64_t generation);
  void emit(const std::string& line) const;
  void disconnectIfActive(const std::function<bool(const HostActiveClient&)>& removed);

  HostConnection::Parts connectionParts(std::shared_ptr<PendingHandshakes> pendingHandshakes);

  // UDP pointer input.
  // Holds the runtime while the datagram is handled; the listener holds it only weakly.
  static asio::awaitable<void> handleUdpPacket(std::shared_ptr<HostRuntime> self, Bytes datagram);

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
  const HandshakeLimits handshakeLimits_;
  const SleepFunction handshakeSleep_;
  std::shared_ptr<InputPlayoutBuffer> inputPlayout_;
  std::shared_ptr<MediaStateSubscription> mediaSubscription_;
  std::shared_ptr<AppCatalogStateSubscription> appCatalogSubscription_;
  // The addresses trusted phones were admitted from, across starts; forgotten
  // with their devices.
  const std::shared_ptr<AdmittedAddresses> admittedAddresses_ = AdmittedAddresses::make();
  std::unique_ptr<HostCommandRouter> commandRouter_;

  std::shared_ptr<ScreenLockState> screenLock_;

  // The lines a sender from outside can cause at any rate: printed a few a
  // second, the rest counted.
  RateLimitedLines rejectedDatagrams_;
  RateLimitedLines failedConnections_;

  // Start, refresh and graceful stop run one at a time, suspensions included.
  AsyncMutex lifecycleMutex_;

  mutable std::mutex stateMutex_;
  bool isMdnsAdvertisingEnabled_;
  bool isStarted_ = false;
  std::optional<HostRuntimeSnapshot> lastSnapshot_;
  std::optional<std::string> currentQrPayload_;
  std::optional<std::chrono::system_clock::time_point> currentPairingExpiresAt_;

  // Listeners, advertisement and the lock-state watcher change together under
  // this mutex, so a stop never leaves one of them running behind a stopped
  // state. Every handshake reads the bound ports under it, so nothing slow runs
  // under it: the publisher and the lock-state service are called outside.
  mutable std::mutex serviceMutex_;
  bool isListening_ = false;
  // The strangers' handshakes of the running start.
  std::shared_ptr<PendingHandshakes> pendingHandshakes_;
  std::shared_ptr<MdnsServicePublishing> mdnsService_;
  bool isPublishingAdvertisement_ = false;
  // Counts stops, so that a start or refresh overtaken by a stop knows to undo
  // itself.
  std::uint64_t stopGeneration_ = 0;
};

}  // namespace vemora
