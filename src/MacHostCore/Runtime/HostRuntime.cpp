#include "MacHostCore/Runtime/HostRuntime.hpp"

#include <algorithm>
#include <string>

#include "Base/Async/Outcome.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/OpenFileLimit.hpp"
#include "MacHostCore/Discovery/TxtRecord.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/Protocol/HostWireValues.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MacHostCore/Runtime/HostGoodbye.hpp"
#include "MacHostCore/Subscriptions/AppCatalogStateSubscription.hpp"
#include "MacHostCore/Subscriptions/MediaStateSubscription.hpp"

namespace vemora {

namespace {

asio::awaitable<void> nothing() { co_return; }

// What the host keeps for its own needs beyond the descriptors it holds when it
// starts, some 15 at most: its two listeners, the admitted phones' connections (the
// active one, one replaced and closing), the trusted-device file saved at each
// pairing and resume (its folder and the temporary copy), GLib's wake-ups, and
// one image decoder, which holds four while it runs (its pidfd, its socket, the
// read ends of its output and error pipes) and seven as it starts.
constexpr std::uint64_t kOwnDescriptorHeadroom = 16;
// The fewest strangers with which a paired phone still gets in past a flood: the
// one being accepted, one waiting for its first message, one in hand.
constexpr std::uint64_t kFewestStrangers = 3;
// What strangers may cost the host's memory, so that it stays under about 64 MB
// whatever floods in: it holds some 35 MB of its own. Measured on the Release
// host, with what its allocator keeps around them, a silent stranger (a socket,
// part of a record at most) costs some 17 KB: its channel, its timer and the
// tasks that wait for it; one in its TLS handshake some 104 KB: asio's stream
// makes two 17 KiB buffers, OpenSSL its handshake's state; one waiting for its
// first message some 95 KB. A place among those in TLS is counted at 112 KiB
// (146 places), more than the 104 KB of a handshake: one waiting for its first
// message may hold part of it too, up to a stranger's frame of 16 KiB. Those in
// hand, at most 16, add a first message of at most 16 KiB each. Silent ones may
// take the places of those in TLS too.
constexpr std::uint64_t kSilentBudget = 8 << 20;
constexpr std::uint64_t kSilentCost = 17 << 10;
constexpr std::uint64_t kHeardBudget = 16 << 20;
constexpr std::uint64_t kHeardCost = 112 << 10;
constexpr std::uint64_t kSilentPlaces = kSilentBudget / kSilentCost;
constexpr std::uint64_t kHeardPlaces = kHeardBudget / kHeardCost;

// The cap on strangers: what the descriptor limit leaves after the host's own
// needs, at most what the memory budget affords, and never less than the fewest
// with which a phone gets in, which one line says the host is then short of.
std::size_t strangerCapacity(const HostRuntime::HandshakeLimits& limits, std::uint64_t openFileLimit) {
  if (limits.maxStrangers) return *limits.maxStrangers;
  const std::uint64_t reserve = openDescriptorCount() + kOwnDescriptorHeadroom;
  const std::uint64_t left = openFileLimit > reserve ? openFileLimit - reserve : 0;
  if (left < kFewestStrangers) {
    printLine(LogCategory::runtime, LogSeverity::warning, ConsoleStream::output,
              "tcp.listener.short: a limit of " + std::to_string(openFileLimit) +
                  " open files leaves too few for connections not yet paired or resumed after the host's own " +
                  std::to_string(reserve) + "; " + std::to_string(kFewestStrangers) +
                  " are allowed, and a flood may keep phones out or cost the host its files: raise the hard limit "
                  "(ulimit -Hn, LimitNOFILE=).");
  }
  const std::uint64_t affordable = kSilentPlaces + kHeardPlaces + limits.maxInHand + StrangerLimit::mostAcceptedAtOnce;
  return static_cast<std::size_t>(std::clamp(left, kFewestStrangers, affordable));
}

// Those in hand take up to half the cap less one (and `maxInHand`), those waiting
// the rest less the listener's batch (at least one, at most a quarter of the
// rest), so that the connections being accepted always find slots and their
// arrivals evict waiting ones without waiting for those to close: the intake
// never pauses for strangers sitting out their time. Of those waiting, as many
// may hold TLS state as the budget affords.
PendingHandshakes::Limits pendingLimits(const HostRuntime::HandshakeLimits& limits, std::size_t strangerCapacity) {
  const std::size_t inHand = std::min(std::max<std::size_t>((strangerCapacity - 1) / 2, 1), limits.maxInHand);
  const std::size_t rest = strangerCapacity > inHand ? strangerCapacity - inHand : 0;
  const std::size_t batch = std::clamp<std::size_t>(rest / 4, 1, StrangerLimit::mostAcceptedAtOnce);
  const std::size_t waiting = rest > batch ? rest - batch : 1;
  return {waiting, std::min<std::size_t>(waiting, kHeardPlaces), inHand};
}

// How many strangers a second may begin a TLS handshake: so few that, under a
// flood of them, each place for those in TLS lasts this long before newer ones
// take it, long enough for a phone a few round trips away to finish its
// handshake and send its first message (see HandshakeTurns). At most some 365 a
// second with the budget above, which also keeps their key exchanges to about a
// fifth of the core thread. Never fewer than kFewestTlsOpeningsPerSecond: with
// few places (few descriptors) a place cannot last that long under a flood
// anyway, and a phone's record waiting for its turn would then lose its place
// among those waiting before its turn came.
constexpr std::chrono::milliseconds kTlsPlaceLasts{400};
constexpr double kFewestTlsOpeningsPerSecond = 100;

double tlsOpeningsPerSecond(const PendingHandshakes::Limits& limits) {
  return std::max(kFewestTlsOpeningsPerSecond,
                  static_cast<double>(limits.heard) / std::chrono::duration<double>(kTlsPlaceLasts).count());
}

}  // namespace

void HostRuntime::readStoredState(asio::any_io_executor executor, const std::filesystem::path& stateDirectory) {
  PairingStore devices(std::move(executor), stateDirectory);
  HostIdentityStore(stateDirectory).loadOrCreate();
}

std::shared_ptr<HostRuntime> HostRuntime::create(asio::any_io_executor executor, HostConfiguration configuration,
                                                 HostPlatformServices services,
                                                 std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
                                                 std::shared_ptr<HostReportObserver> reports) {
  return create(std::move(executor), std::move(configuration), std::move(services),
                appCatalogSubscriptionPollIntervalNanoseconds, std::move(reports), systemMdnsServiceFactory());
}

std::shared_ptr<HostRuntime> HostRuntime::create(asio::any_io_executor executor, HostConfiguration configuration,
                                                 HostPlatformServices services,
                                                 std::chrono::nanoseconds appCatalogSubscriptionPollIntervalNanoseconds,
                                                 std::shared_ptr<HostReportObserver> reports,
                                                 MdnsServiceFactory mdnsServiceFactory, HandshakeLimits limits,
                                                 SleepFunction handshakeSleep) {
  auto runtime = std::make_shared<HostRuntime>(std::move(executor), std::move(configuration), std::move(services),
                                               std::move(reports), std::move(mdnsServiceFactory), limits,
                                               std::move(handshakeSleep));
  std::weak_ptr<HostRuntime> weak = runtime;
  // The subscriptions ask, at each push, which channel is the active phone's now.
  auto activeChannel = [weak]() -> std::shared_ptr<HostRuntimeChannel> {
    auto self = weak.lock();
    return self ? self->sessions_.currentChannel() : nullptr;
  };
  runtime->mediaSubscription_ = MediaStateSubscription::make(
      runtime->services_.media, runtime->envelopes_, runtime->services_.diagnostics, runtime->executor_, activeChannel);
  runtime->appCatalogSubscription_ = AppCatalogStateSubscription::make(
      runtime->services_.apps, runtime->envelopes_, runtime->services_.diagnostics, runtime->executor_, activeChannel,
      appCatalogSubscriptionPollIntervalNanoseconds);
  runtime->screenLock_ =
      ScreenLockState::make(runtime->executor_, runtime->services_.lockState->currentState(), runtime->envelopes_,
                            runtime->services_.diagnostics, activeChannel, [weak](HostLockState state) {
                              auto self = weak.lock();
                              if (!self || state == HostLockState::unlocked) return;
                              self->mediaSubscription_->stop("lock-state");
                              self->appCatalogSubscription_->stop("lock-state");
                            });
  runtime->commandRouter_ = std::make_unique<HostCommandRouter>(
      runtime->reports_, runtime->services_, std::weak_ptr<HostCommandRouterDelegate>(runtime), runtime->envelopes_);
  return runtime;
}

HostRuntime::HostRuntime(asio::any_io_executor executor, HostConfiguration configuration, HostPlatformServices services,
                         std::shared_ptr<HostReportObserver> reports, MdnsServiceFactory mdnsServiceFactory,
                         HandshakeLimits limits, SleepFunction handshakeSleep)
    : executor_(std::move(executor)),
      configuration_(std::move(configuration)),
      services_(std::move(services)),
      reports_(std::move(reports)),
      mdnsServiceFactory_(std::move(mdnsServiceFactory)),
      identityStore_(configuration_.stateDirectory),
      pairingStore_(executor_, configuration_.stateDirectory),
      transportServer_(executor_),
      handshakeLimits_(limits),
      handshakeSleep_(std::move(handshakeSleep)),
      inputPlayout_(InputPlayoutBuffer::make(executor_, services_.input, services_.diagnostics)),
      rejectedDatagrams_(executor_,
                         {"udp.packet.rejected", LogCategory::runtime, LogSeverity::warning, ConsoleStream::output}),
      failedConnections_(executor_,
                         {"tcp.connection.failed", LogCategory::runtime, LogSeverity::warning, ConsoleStream::output}),
      isMdnsAdvertisingEnabled_(configuration_.enableMdns) {}

HostRuntime::~HostRuntime() = default;

asio::awaitable<HostRuntimeSnapshot> HostRuntime::start() {
  auto guard = co_await lifecycleMutex_.lock();
  co_return co_await startLocked();
}

asio::awaitable<HostRuntimeSnapshot> HostRuntime::startLocked() {
  auto running = withLock(stateMutex_, [&] { return isStarted_ ? lastSnapshot_ : std::nullopt; });
  if (running) co_return *running;

  screenLock_->reset(services_.lockState->currentState());
  HostIdentity identity = identityStore_.loadOrCreate();
  std::uint64_t generation = withLock(serviceMutex_, [&] { return stopGeneration_; });

  // Every start, in the tray application as in the headless host: descriptors for
  // the host's own files are kept out of the strangers' reach.
  const std::size_t strangers = strangerCapacity(handshakeLimits_, raiseOpenFileLimit());
  // Handshakes of each start's own: a connection the previous listener accepted
  // just before its stop meets a closed one.
  const PendingHandshakes::Limits limits = pendingLimits(handshakeLimits_, strangers);
  auto pending =
      PendingHandshakes::make(executor_, handshakeLimits_.timeout, limits, handshakeSleep_, admittedAddresses_);

  // The listeners bind first, so that the pairing URL carries the port really
  // bound (a configured port of 0 takes any free port).
  std::weak_ptr<HostRuntime> weak = weak_from_this();
  auto onConnection = [weak, identity, pending](std::shared_ptr<HostRuntimeChannel> channel,
                                                std::shared_ptr<StrangerLimit::Slot> slot) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) {
      channel->close();
      return nothing();
    }
    // The connection holds the runtime for as long as it runs.
    return HostConnection::serve(self->connectionParts(pending), self, channel, slot, identity);
  };
  auto onUdpPacket = [weak](Bytes datagram) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) return nothing();
    return handleUdpPacket(std::move(self), std::move(datagram));
  };
  auto tlsGate = [weakPending = std::weak_ptr<PendingHandshakes>(pending)](const StrangerLimit::Slot& stranger) {
    auto pending = weakPending.lock();
    return pending && pending->admitToTls(stranger);
  };
  withLock(serviceMutex_, [&] {
    transportServer_.start(configuration_, identity, onConnection, onUdpPacket, strangers, tlsGate,
                           tlsOpeningsPerSecond(limits), admittedAddresses_);
    pendingHandshakes_ = pending;
  });

  Outcome<Opening> opened = co_await outcomeOf(openForStart(identity));

  // The running state is recorded under the same lock a stop takes, so a stop
  // that came meanwhile is never overwritten.
  bool stoppedMeanwhile = withLock(serviceMutex_, [&] {
    if (opened.failure || stopGeneration_ != generation) {
      transportServer_.stop();
      if (pendingHandshakes_ == pending) pendingHandshakes_.reset();
      return !opened.failure;
    }
    isListening_ = true;
    screenLock_->watch(std::move(opened.value->lockUpdates));
    updateState(true, opened.value->snapshot);
    return false;
  });
  if (opened.failure || stoppedMeanwhile) pending->closeAll();
  if (opened.failure) std::rethrow_exception(opened.failure);
  if (stoppedMeanwhile) throw HostError::transportUnavailable("The host was stopped while it was starting.");

  if (withLock(stateMutex_, [&] { return isMdnsAdvertisingEnabled_; })) publishAdvertisement(identity, generation);
  co_return opened.value->snapshot;
}

asio::awaitable<HostRuntime::Opening> HostRuntime::openForStart(HostIdentity identity) {
  HostRuntimeSnapshot snapshot = co_await openWindowAndRecord(identity);
  co_return Opening{std::move(snapshot), services_.lockState->stateUpdates()};
}

asio::awaitable<HostRuntimeSnapshot> HostRuntime::openWindowAndRecord(HostIdentity identity) {
  HostConfiguration effective = effectiveConfiguration();
  ActivePairingWindow window = co_await pairingStore_.openPairingWindow(
      identity, effective.hostName, effective.advertiseAddress, effective.tcpPort, effective.pairingWindowSeconds);
  HostRuntimeSnapshot snapshot;
  snapshot.hostID = identity.hostID;
  snapshot.qrPayload = window.qrPayload;
  snapshot.tcpPort = effective.tcpPort;
  snapshot.udpPort = effective.udpPort;
  snapshot.pairingExpiresAt = window.expiresAt;
  if (configuration_.recordEventsPath) snapshot.recordingLogPath = configuration_.recordEventsPath->string();
  co_return snapshot;
}

HostConfiguration HostRuntime::effectiveConfiguration() const {
  return withLock(serviceMutex_, [&] { return effectiveConfigurationLocked(); });
}

HostConfiguration HostRuntime::effectiveConfigurationLocked() const {
  HostConfiguration effective = configuration_;
  // The ports really bound, which differ from the configured ones only when those
  // asked for any free port.
  if (transportServer_.tcpPort() != 0) effective.tcpPort = transportServer_.tcpPort();
  if (transportServer_.udpPort() != 0) effective.udpPort = transportServer_.udpPort();
  return effective;
}

void HostRuntime::updateState(bool isRunning, const std::optional<HostRuntimeSnapshot>& snapshot) {
  withLock(stateMutex_, [&] {
    isStarted_ = isRunning;
    if (snapshot) {
      lastSnapshot_ = snapshot;
      currentQrPayload_ = snapshot->qrPayload;
      currentPairingExpiresAt_ = snapshot->pairingExpiresAt;
    }
  });
}

std::optional<std::uint64_t> HostRuntime::listeningGeneration() const {
  return withLock(serviceMutex_, [&] { return isListening_ ? std::optional(stopGeneration_) : std::nullopt; });
}

void HostRuntime::stopListening() {
  std::shared_ptr<MdnsServicePublishing> advertisement;
  std::shared_ptr<PendingHandshakes> pending;
  withLock(serviceMutex_, [&] {
    ++stopGeneration_;
    isListening_ = false;
    transportServer_.stop();
    pending = std::exchange(pendingHandshakes_, nullptr);
    advertisement = std::exchange(mdnsService_, nullptr);
    screenLock_->stopWatching();
  });
  if (advertisement) advertisement->stop();
  // Strangers still in their handshake would otherwise finish it on a stopped
  // host, and those accepted just before the stop are closed as they come.
  if (pending) pending->closeAll();
}

std::optional<HostSessionCoordinator::ClearedActiveClient> HostRuntime::clearActiveClientState() {
  auto cleared = sessions_.clearActiveClient();
  reportingConsentDidChange();
  stopSubscriptions("client-disconnect");
  return cleared;
}

void HostRuntime::stop() {
  stopListening();
  auto cleared = clearActiveClientState();
  resetPlayoutInBackground();
  withLock(stateMutex_, [&] { isStarted_ = false; });
  stopSubscriptions("runtime-stop");
  if (cleared) cleared->channel->close();
}

asio::awaitable<void> HostRuntime::stopGracefully(std::chrono::duration<double> timeout) {
  auto guard = co_await lifecycleMutex_.lock();
  stopListening();
  auto cleared = clearActiveClientState();
  co_await inputPlayout_->reset();
  // Awaited here, since the process may end as soon as this stop returns.
  co_await releaseHeldInput();
  stopSubscriptions("runtime-stop");
  if (cleared) {
    if (cleared->isGoodbyeEligible) {
      co_await sendHostGoodbye(executor_, envelopes_, cleared->channel, v1::HOST_GOODBYE_REASON_HOST_APP_QUIT, timeout);
    }
    cleared->channel->close();
  }
  updateState(false, std::nullopt);
}

HostRuntimeStatus HostRuntime::latestStatus() const {
  HostRuntimeStatus status;
  withLock(stateMutex_, [&] {
    status.isRunning = isStarted_;
    status.hostID = lastSnapshot_ ? std::optional(lastSnapshot_->hostID) : std::nullopt;
    status.tcpPort = lastSnapshot_ ? lastSnapshot_->tcpPort : configuration_.tcpPort;
    status.udpPort = lastSnapshot_ ? lastSnapshot_->udpPort : configuration_.udpPort;
    status.qrPayload = currentQrPayload_;
    status.pairingExpiresAt = currentPairingExpiresAt_;
  });
  auto client = sessions_.currentClientStatus();
  status.activeConnectionCount = client.activeTcpConnectionCount;
  status.activeClient = client.activeClient;
  return status;
}

void HostRuntime::setMdnsAdvertisingEnabled(bool enabled) {
  withLock(stateMutex_, [&] { isMdnsAdvertisingEnabled_ = enabled; });
  if (!enabled) {
    auto advertisement = withLock(serviceMutex_, [&] { return std::exchange(mdnsService_, nullptr); });
    if (advertisement) advertisement->stop();
    return;
  }
  std::optional<std::uint64_t> generation = listeningGeneration();
  if (!generation) return;
  HostIdentity identity = identityStore_.loadOrCreate();
  publishAdvertisement(identity, *generation);
}

void HostRuntime::publishAdvertisement(const HostIdentity& identity, std::uint64_t generation) {
  std::optional<std::int32_t> port = withLock(serviceMutex_, [&]() -> std::optional<std::int32_t> {
    if (mdnsService_ || isPublishingAdvertisement_ || stopGeneration_ != generation) return std::nullopt;
    isPublishingAdvertisement_ = true;
    return effectiveConfigurationLocked().tcpPort;
  });
  if (!port) return;
  std::shared_ptr<MdnsServicePublishing> service;
  std::exception_ptr failure;
  try {
    // The service name is host text, which the network's name records carry only as UTF-8.
    service = mdnsServiceFactory_("local.", "_vemora._tcp.", validUtf8(configuration_.hostName), *port);
    service->setTXTRecord(encodeTXTRecord(
        {{"host_id", identity.hostID}, {"protocol", "4"}, {"platform", std::string(kHostPlatformWireValue)}}));
    service->publish();
  } catch (...) {
    failure = std::current_exception();
  }
  // Kept only while still wanted: a stop or a disabling may have come meanwhile.
  bool kept = withLock(serviceMutex_, [&] {
    isPublishingAdvertisement_ = false;
    bool wanted = service && !failure && stopGeneration_ == generation &&
                  withLock(stateMutex_, [&] { return isMdnsAdvertisingEnabled_; });
    if (wanted) mdnsService_ = service;
    return wanted;
  });
  if (service && !kept) service->stop();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> HostRuntime::setMouseInputSmoothingEnabled(bool enabled) {
  co_await inputPlayout_->setSmoothingEnabled(enabled);
}

void HostRuntime::disconnectActiveClient() {
  auto cleared = clearActiveClientState();
  resetPlayoutInBackground();
  if (cleared) cleared->channel->close();
}

void HostRuntime::resetPlayoutInBackground() {
  auto playout = inputPlayout_;
  spawnTask(executor_, [playout](TaskHandle) -> asio::awaitable<void> { co_await playout->reset(); });
}

asio::awaitable<void> HostRuntime::releaseHeldInput() {
  try {
    co_await services_.input->releaseHeldInput();
  } catch (...) {
    emit("input.release.failed:" + errorDescription(std::current_exception()));
  }
}

void HostRuntime::pairingCodeUsed() {
  withLock(stateMutex_, [&] {
    currentQrPayload_.reset();
    currentPairingExpiresAt_.reset();
  });
}

void HostRuntime::reportingConsentDidChange() {
  if (!reports_) return;
  reports_->consentInvalidated();
  HostReportingConsent consent = sessions_.reportingConsent();
  spawnTask(executor_, [reports = reports_, consent](TaskHandle) -> asio::awaitable<void> {
    co_await reports->consentChanged(consent);
  });
}

HostConnection::Parts HostRuntime::connectionParts(std::shared_ptr<PendingHandshakes> pendingHandshakes) {
  return {executor_,         envelopes_, std::move(pendingHandshakes),
          pairingStore_,     sessions_,  inputPlayout_,
          screenLock_,       reports_,   *commandRouter_,
          failedConnections_};
}

void HostRuntime::emit(const std::string& line) const {
  if (services_.diagnostics) services_.diagnostics(line);
}

void HostRuntime::stopSubscriptions(const std::string& reason) {
  appCatalogSubscription_->stop(reason);
  mediaSubscription_->stop(reason);
}

asio::awaitable<HostRuntimeSnapshot> HostRuntime::refreshPairingWindow() {
  auto guard = co_await lifecycleMutex_.lock();
  std::optional<std::uint64_t> generation = listeningGeneration();
  if (!generation) co_return co_await startLocked();
  HostIdentity identity = identityStore_.loadOrCreate();
  HostRuntimeSnapshot snapshot = co_await openWindowAndRecord(identity);
  // As in a start: a stop that came meanwhile leaves the runtime stopped.
  bool recorded = withLock(serviceMutex_, [&] {
    if (stopGeneration_ != *generation) return false;
    updateState(true, snapshot);
    return true;
  });
  if (!recorded) throw HostError::transportUnavailable("The host was stopped while the pairing code was renewed.");
  co_return snapshot;
}

asio::awaitable<void> HostRuntime::cancelPairingWindow() {
  co_await pairingStore_.cancelPairingWindow();
  withLock(stateMutex_, [&] {
    currentQrPayload_.reset();
    currentPairingExpiresAt_.reset();
  });
}

asio::awaitable<std::vector<HostTrustedDevice>> HostRuntime::trustedDevices() {
  co_return co_await pairingStore_.listTrustedDevices();
}

std::uint64_t HostRuntime::trustedDevicesVersion() const { return pairingStore_.trustedDevicesVersion(); }

asio::awaitable<void> HostRuntime::removeTrustedDevice(std::string id) {
  Outcome<void> removed = co_await outcomeOf(pairingStore_.removeTrustedDevice(id));
  // The device is gone from memory even when the file could not be saved.
  admittedAddresses_->forget(id);
  disconnectIfActive([&](const HostActiveClient& client) { return client.id == id; });
  if (removed.failure) std::rethrow_exception(removed.failure);
}

asio::awaitable<void> HostRuntime::removeAllTrustedDevices() {
  Outcome<void> removed = co_await outcomeOf(pairingStore_.removeAllTrustedDevices());
  admittedAddresses_->forgetAll();
  disconnectIfActive([](const HostActiveClient&) { return true; });
  if (removed.failure) std::rethrow_exception(removed.failure);
}

void HostRuntime::disconnectIfActive(const std::function<bool(const HostActiveClient&)>& removed) {
  auto client = sessions_.currentClientStatus().activeClient;
  if (client && removed(*client)) disconnectActiveClient();
}

}  // namespace vemora
