/*
 * Keeps the active client's connection ID, channel, UDP session, goodbye flag and relayed consent
 * in one State, and hands back whatever it removes. Every public call takes the mutex through
 * withLock, reads or changes State, and returns. activate, clear and clearActiveClient all empty
 * the slot through clearLocked, and the ended signal in the Detached it returns is set only after
 * the lock is released. Consent has two counters: consentRevision filters the phone's updates, and
 * consentGeneration invalidates the snapshots that reportingConsent hands out.
 */
#include "MacHostCore/Session/HostSessionCoordinator.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include "Base/Async/WithLock.hpp"
#include "Base/RandomUUID.hpp"

namespace vemora {

// Every field is touched only with mutex held. activate sets activeClient,
// activeClientConnectionID and activeClientChannel together, and clearLocked resets them together.
struct HostSessionCoordinator::State {
  std::mutex mutex;
  std::shared_ptr<UdpSession> activeUdpSession;
  std::optional<HostActiveClient> activeClient;
  std::optional<std::string> activeClientConnectionID;
  std::shared_ptr<HostRuntimeChannel> activeClientChannel;
  // The OneShot taken from activation.ended. Detached::announceEnd sets it once this client is
  // cleared or replaced.
  std::optional<OneShot<void>> activeClientEnded;
  bool activeClientGoodbyeEligible = false;
  // 1 while a client is active and 0 after a clear; nothing shown here raises it further.
  int activeTcpConnectionCount = 0;
  // The highest revision applied for the current client. Each clear resets it to 0, so the next
  // client's first consent needs a revision of at least 1.
  std::uint64_t consentRevision = 0;
  // A counter rather than a random identifier: it never repeats within one
  // coordinator, which is all a snapshot's check compares against.
  std::uint64_t consentGeneration = 0;
  // The effective flags, both false after every clear.
  bool usageConsent = false;
  bool diagnosticsConsent = false;
};

HostSessionCoordinator::HostSessionCoordinator() : state_(std::make_shared<State>()) {}

HostSessionCoordinator::~HostSessionCoordinator() = default;

HostSessionCoordinator::Activation HostSessionCoordinator::activate(HostActiveClient client,
                                                                    std::shared_ptr<HostRuntimeChannel> channel,
                                                                    std::shared_ptr<UdpSession> udpSession) {
  // The ID is drawn before the lock is taken, so the random source never runs under the mutex and
  // a failure leaves the state untouched.
  Activation activation{randomUUIDString(), std::nullopt, OneShot<void>()};
  // The old client is cleared and the new one installed in a single critical section, so no other
  // thread sees an empty slot between them.
  Detached previous = withLock(state_->mutex, [&] {
    Detached replaced = clearLocked();
    state_->activeClient = std::move(client);
    state_->activeClientConnectionID = activation.connectionID;
    state_->activeClientChannel = std::move(channel);
    state_->activeClientEnded = activation.ended;
    state_->activeUdpSession = std::move(udpSession);
    state_->activeTcpConnectionCount = 1;
    return replaced;
  });
  // This runs after the lock is released, with the new client already in place, so the previous
  // connection's hooks see it replaced rather than merely absent.
  previous.announceEnd();
  // previousClient is present only when a channel was active, and it keeps the replaced client's
  // goodbye flag.
  if (previous.channel) activation.previousClient = ClearedActiveClient{previous.channel, previous.goodbyeEligible};
  return activation;
}

bool HostSessionCoordinator::clear(const std::string& connectionID) {
  std::optional<Detached> cleared = withLock(state_->mutex, [&]() -> std::optional<Detached> {
    // With no active client the optional is empty and compares unequal to any string, so nothing
    // is cleared.
    if (state_->activeClientConnectionID != connectionID) return std::nullopt;
    return clearLocked();
  });
  if (!cleared) return false;
  cleared->announceEnd();
  return true;
}

// The flag lasts only until the next clearLocked, so every newly activated client starts out not
// eligible for a goodbye.
bool HostSessionCoordinator::markGoodbyeEligible(const std::string& connectionID) {
  return withLock(state_->mutex, [&] {
    if (state_->activeClientConnectionID != connectionID) return false;
    state_->activeClientGoodbyeEligible = true;
    return true;
  });
}

// Unconditional. With no active client, ended is empty and nothing is announced, and the result is
// nullopt.
std::optional<HostSessionCoordinator::ClearedActiveClient> HostSessionCoordinator::clearActiveClient() {
  Detached cleared = withLock(state_->mutex, [&] { return clearLocked(); });
  cleared.announceEnd();
  if (!cleared.channel) return std::nullopt;
  return ClearedActiveClient{cleared.channel, cleared.goodbyeEligible};
}

// The caller must hold the mutex.
HostSessionCoordinator::Detached HostSessionCoordinator::clearLocked() {
  State& state = *state_;
  // Moving out leaves the channel and the UDP session absent.
  Detached detached{std::move(state.activeClientChannel), std::move(state.activeUdpSession),
                    state.activeClientGoodbyeEligible, std::exchange(state.activeClientEnded, std::nullopt)};
  state.consentRevision = 0;
  // Bumped even when both flags were already false, so every snapshot taken before the clear reads
  // as stale.
  ++state.consentGeneration;
  state.usageConsent = false;
  state.diagnosticsConsent = false;
  state.activeClient.reset();
  state.activeClientConnectionID.reset();
  state.activeClientGoodbyeEligible = false;
  state.activeTcpConnectionCount = 0;
  return detached;
}

bool HostSessionCoordinator::updateConsent(const Vemora_V1_TelemetryConsent& consent,
                                           const std::shared_ptr<HostRuntimeChannel>& channel) {
  return withLock(state_->mutex, [&] {
    State& state = *state_;
    if (!state.activeClientChannel || state.activeClientChannel != channel) return false;
    // The revision is stored before the flags are compared. If revision 5 enabled usage and
    // revision 6 repeats the same flags, 6 returns false but is still recorded, so a later 6 is
    // refused here.
    if (consent.revision() <= state.consentRevision) return false;
    state.consentRevision = consent.revision();

    // Each effective flag needs the analytics master switch as well as its own switch.
    const bool usage = consent.analytics_consent() && consent.usage_enabled();
    const bool diagnostics = consent.analytics_consent() && consent.diagnostics_enabled();
    if (usage == state.usageConsent && diagnostics == state.diagnosticsConsent) return false;
    state.usageConsent = usage;
    state.diagnosticsConsent = diagnostics;
    // Advances only when an effective flag actually changes, so repeated identical consents leave
    // existing snapshots current.
    ++state.consentGeneration;
    return true;
  });
}

HostReportingConsent HostSessionCoordinator::reportingConsent() const {
  return withLock(state_->mutex, [&] {
    // The flags and the generation are read under the same lock, so a snapshot never pairs flags
    // from one generation with the number of another.
    std::weak_ptr<State> weakState = state_;
    const std::uint64_t generation = state_->consentGeneration;
    return HostReportingConsent{
        state_->usageConsent,
        state_->diagnosticsConsent,
        [weakState, generation] {
          const auto state = weakState.lock();
          if (!state) return false;
          // The check locks the mutex on every call and compares against the generation captured
          // when the snapshot was taken.
          return withLock(state->mutex, [&] { return state->consentGeneration == generation; });
        },
    };
  });
}

// This returns a shared_ptr copy, so the caller keeps the channel alive after the lock is
// released, even if it is cleared meanwhile.
std::shared_ptr<HostRuntimeChannel> HostSessionCoordinator::currentChannel() const {
  return withLock(state_->mutex, [&] { return state_->activeClientChannel; });
}

std::shared_ptr<UdpSession> HostSessionCoordinator::currentUdpSession() const {
  return withLock(state_->mutex, [&] { return state_->activeUdpSession; });
}

HostSessionCoordinator::ClientStatus HostSessionCoordinator::currentClientStatus() const {
  return withLock(state_->mutex, [&] { return ClientStatus{state_->activeClient, state_->activeTcpConnectionCount}; });
}

}  // namespace vemora
