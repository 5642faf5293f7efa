#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Support/RateLimitedLines.hpp"
#include "MacHostCore/Commands/HostCommandRouter.hpp"
#include "MacHostCore/HostConfiguration.hpp"
#include "MacHostCore/Identity/HostIdentity.hpp"
#include "MacHostCore/Pairing/PairingStore.hpp"
#include "MacHostCore/Protocol/EnvelopeFactory.hpp"
#include "MacHostCore/Reports/HostReportObserver.hpp"
#include "MacHostCore/Runtime/CommandQueue.hpp"
#include "MacHostCore/Runtime/PendingHandshakes.hpp"
#include "MacHostCore/Runtime/ScreenLockState.hpp"
#include "MacHostCore/Session/HostSessionCoordinator.hpp"
#include "MacHostCore/Transport/HostRuntimeChannel.hpp"
#include "MacHostCore/Transport/StrangerLimit.hpp"

namespace vemora {

class InputPlayoutBuffer;
class UdpSession;

// What a connection asks of the runtime it belongs to, beyond the parts it is
// handed. A connection holds its owner for as long as it runs.
class HostConnectionOwner {
 public:
  virtual ~HostConnectionOwner() = default;

  // The configuration with the ports really bound.
  virtual HostConfiguration effectiveConfiguration() const = 0;
  // A phone has paired with the offered code, which is used up.
  virtual void pairingCodeUsed() = 0;
  // The active phone, and with it the consent reports are sent under, changed.
  virtual void reportingConsentDidChange() = 0;
  virtual void stopSubscriptions(const std::string& reason) = 0;
  virtual void resetPlayoutInBackground() = 0;
  // Lets go of whatever keys and buttons a phone left down.
  virtual asio::awaitable<void> releaseHeldInput() = 0;
};

// The life of one phone connection: the pairing or resume handshake, the hello
// exchange and activation as the one active phone, then its commands, read by a
// receiver into a bounded queue and handled one at a time, in order, by a
// processor behind the consent and lock-state gate.
class HostConnection : public std::enable_shared_from_this<HostConnection> {
 public:
  // The runtime's parts a connection works with; the references stay valid
  // while the owner is held.
  struct Parts {
    asio::any_io_executor executor;
    EnvelopeFactory envelopes;
    std::shared_ptr<PendingHandshakes> pendingHandshakes;
    PairingStore& pairingStore;
    HostSessionCoordinator& sessions;
    std::shared_ptr<InputPlayoutBuffer> inputPlayout;
    std::shared_ptr<ScreenLockState> screenLock;
    std::shared_ptr<HostReportObserver> reports;
    const HostCommandRouter& router;
    RateLimitedLines& failedConnections;
  };

  // Serves `channel` from its first message to its end. A failure ends the
  // connection with one "tcp.connection.failed" line, unless a flood of them
  // holds it back. `strangerSlot` (may be none) is released once the phone has
  // said hello: from then on it is no stranger (see StrangerLimit).
  static asio::awaitable<void> serve(Parts parts, std::shared_ptr<HostConnectionOwner> owner,
                                     std::shared_ptr<HostRuntimeChannel> channel,
                                     std::shared_ptr<StrangerLimit::Slot> strangerSlot, HostIdentity identity);

  HostConnection(Parts parts, std::shared_ptr<HostConnectionOwner> owner, std::shared_ptr<HostRuntimeChannel> channel,
                 std::shared_ptr<StrangerLimit::Slot> strangerSlot, HostIdentity identity);

 private:
  struct LoopEnd;

  asio::awaitable<void> handshake();
  // The pairing or resume result carrying `grant`, or the failure `errorMessage`.
  using ResultEnvelope = Vemora_V1_Envelope (*)(const EnvelopeFactory& envelopes,
                                                const std::optional<HostSessionGrant>& grant,
                                                const std::string& errorMessage);

  asio::awaitable<void> handlePairing(Vemora_V1_PairingRequest request);
  asio::awaitable<HostSessionGrant> pair(Vemora_V1_PairingRequest request);
  asio::awaitable<void> handleSessionResume(Vemora_V1_SessionResume request);
  asio::awaitable<HostSessionGrant> resume(Vemora_V1_SessionResume request);
  // Either kind of authentication: a request meant for another host is refused;
  // otherwise `grant` (started only then) is answered with its result and the
  // handshake finished, and a failure of any of that is answered with a failure
  // result; the connection is then closed if the phone has ended it.
  asio::awaitable<void> authenticate(std::string expectedHostID, ResultEnvelope result,
                                     asio::awaitable<HostSessionGrant> grant);
  asio::awaitable<void> grantAndFinishHandshake(ResultEnvelope result, asio::awaitable<HostSessionGrant> grant);
  asio::awaitable<void> finishHandshake(HostActiveClient client);
  asio::awaitable<void> serveActiveClient();
  asio::awaitable<void> activate(HostActiveClient client, std::shared_ptr<UdpSession> udpSession);
  void clearActiveClient();
  asio::awaitable<void> receiveCommandLoop();
  asio::awaitable<void> receiveCommands(std::shared_ptr<CommandQueue> queue, OneShot<LoopEnd> loopEnd, TaskHandle task);
  void startProcessor(std::shared_ptr<CommandQueue> queue, OneShot<LoopEnd> loopEnd);
  // Handles the queued commands one at a time until none is left (false), or
  // until `task` is cancelled or this phone is no longer the active one (true:
  // the loop ends).
  asio::awaitable<bool> processCommands(std::shared_ptr<CommandQueue> queue, TaskHandle task);
  asio::awaitable<void> handleCommand(Vemora_V1_Envelope envelope, std::function<bool()> reportingAllowed,
                                      TaskHandle task);
  bool isActive() const;

  const Parts parts_;
  const std::shared_ptr<HostConnectionOwner> owner_;
  const std::shared_ptr<HostRuntimeChannel> channel_;
  const std::shared_ptr<StrangerLimit::Slot> strangerSlot_;
  const HostIdentity identity_;
  std::uint64_t handshakeTicket_ = 0;
  // Set once the phone is the active one.
  std::string connectionID_;
  // Set once the phone is no longer the active one.
  OneShot<void> sessionEnded_;
};

}  // namespace vemora
