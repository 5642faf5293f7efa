// The life of one phone connection: intake and authentication, the hello exchange
// and activation, the command queue with its receiver and processor, and the gate
// in front of the command router.
#include <openssl/crypto.h>

#include "MacHostCore/Async/BoundedQueue.hpp"
#include "MacHostCore/Async/OneShot.hpp"
#include "MacHostCore/Async/SpawnTask.hpp"
#include "MacHostCore/Async/WithLock.hpp"
#include "MacHostCore/Commands/HostRuntimeMappings.hpp"
#include "MacHostCore/Commands/LockPolicy.hpp"
#include "MacHostCore/Crypto/DataUtilities.hpp"
#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "MacHostCore/Support/ConsoleLines.hpp"

namespace vemora {

namespace {

// Capacity of each connection's command queue; when enqueue reports a command dropped, the
// receiver ends the connection with a protocol violation instead of waiting for room, so a phone
// that keeps sending faster than its commands run is cut off.
constexpr std::size_t kPendingCommandLimit = 64;
// A fresh random key is drawn for every phone that reaches HostHello, and the local copy is
// cleansed right after the HostHello envelope is built.
constexpr std::size_t kUdpKeySize = 32;
// Only a prefix of exactly this length is reported as valid in HostHello; a prefix of any other
// length still goes into the UdpSession unchanged.
constexpr std::size_t kUdpNoncePrefixSize = 4;
// Seconds a replaced phone is given for its goodbye before its channel is closed anyway.
constexpr double kClientReplacedGoodbyeTimeout = 1.0;

// Copies a protobuf bytes field byte for byte; used for the pairing token, the session token and
// the nonce prefix.
Bytes bytesFrom(const std::string& field) { return Bytes(field.begin(), field.end()); }

HostActiveClient activeClientOf(const HostSessionGrant& grant) {
  const HostTrustedDevice& device = grant.trustedDevice;
  return {device.id, device.clientDeviceName, device.clientPlatform, device.clientVersion};
}

// Without a grant, success is false and no token or TTL is set; the error text goes through
// validUtf8 because it can carry an exception's description, and protobuf string fields must be
// valid UTF-8.
Vemora_V1_Envelope pairingResult(const EnvelopeFactory& envelopes, const std::optional<HostSessionGrant>& grant,
                                 const std::string& errorMessage) {
  Vemora_V1_Envelope envelope = envelopes.envelope(v1::MESSAGE_TYPE_PAIRING_RESULT, 0);
  Vemora_V1_PairingResult* result = envelope.mutable_pairing_result();
  result->set_success(grant.has_value());
  result->set_error_message(validUtf8(errorMessage));
  if (grant) {
    result->set_session_token(std::string(grant->sessionToken.begin(), grant->sessionToken.end()));
    result->set_session_ttl_seconds(grant->ttlSeconds);
  }
  return envelope;
}

// Unlike pairingResult, a grant whose token is empty still reports success and the TTL but leaves
// new_session_token unset.
Vemora_V1_Envelope resumeResult(const EnvelopeFactory& envelopes, const std::optional<HostSessionGrant>& grant,
                                const std::string& errorMessage) {
  Vemora_V1_Envelope envelope = envelopes.envelope(v1::MESSAGE_TYPE_SESSION_RESUME_RESULT, 0);
  Vemora_V1_SessionResumeResult* result = envelope.mutable_session_resume_result();
  result->set_success(grant.has_value());
  result->set_error_message(validUtf8(errorMessage));
  if (grant) {
    if (!grant->sessionToken.empty()) {
      result->set_new_session_token(std::string(grant->sessionToken.begin(), grant->sessionToken.end()));
    }
    result->set_session_ttl_seconds(grant->ttlSeconds);
  }
  return envelope;
}

// One queued command and the reporting permission it was read under.
struct QueuedCommand {
  Vemora_V1_Envelope envelope;
  // Built when the command is read but called when it is handled, so the consent it captured is
  // checked again then.
  std::function<bool()> reportingAllowed;
};

// How one of the loop's two tasks ended: which one, and the error if it failed.
struct LoopEnd {
  // True when the receiver finished first; receiveCommandLoop then cancels the processor,
  // otherwise the receiver.
  bool byReceiver = false;
  std::exception_ptr error;
};

}  // namespace

// Until finishHandshake removes the ticket after HostHello, the connection counts as a stranger in
// pendingHandshakes_; a first message that neither pairs nor resumes gets NOT_PAIRED, and the
// ticket is dropped and the channel closed.
asio::awaitable<void> HostRuntime::handleConnection(std::shared_ptr<HostRuntimeChannel> channel,
                                                    HostIdentity identity) {
  std::uint64_t ticket = pendingHandshakes_->add(channel);
  std::exception_ptr failure;
  try {
    Vemora_V1_Envelope first = co_await channel->receiveEnvelope();
    validateEnvelope(first);
    if (first.msg_type() == v1::MESSAGE_TYPE_PAIRING_REQUEST) {
      co_await handlePairing(first.pairing_request(), channel, identity, ticket);
    } else if (first.msg_type() == v1::MESSAGE_TYPE_SESSION_RESUME) {
      co_await handleSessionResume(first.session_resume(), channel, identity, ticket);
    } else {
      co_await channel->sendEnvelope(errorReply(v1::ERROR_CODE_NOT_PAIRED, "First message must pair or resume a session.",
                                                first.request_id(), envelopes_));
      pendingHandshakes_->remove(ticket);
      channel->close();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Refusals answered inside handlePairing or handleSessionResume return normally and leave both
  // the ticket and the channel as they are.
  if (!failure) co_return;
  // Reached when receiving, validating or sending throws: the stranger stops counting, one line is
  // printed and the channel is closed.
  pendingHandshakes_->remove(ticket);
  printLine(ConsoleStream::output, "tcp.connection.failed: " + errorDebugDescription(failure));
  channel->close();
}

asio::awaitable<void> HostRuntime::handlePairing(Vemora_V1_PairingRequest request,
                                                 std::shared_ptr<HostRuntimeChannel> channel, HostIdentity identity,
                                                 std::uint64_t handshakeTicket) {
  // An empty expected_host_id skips the identity check.
  if (!request.expected_host_id().empty() && request.expected_host_id() != identity.hostID) {
    co_await channel->sendEnvelope(pairingResult(envelopes_, std::nullopt, "Host identity mismatch."));
    co_return;
  }
  std::exception_ptr failure;
  try {
    // acceptPairingToken throws when it refuses the token; the catch below turns that error into a
    // failed pairing result.
    HostSessionGrant grant =
        co_await pairingStore_.acceptPairingToken(bytesFrom(request.pairing_token()), request.client_device_name(),
                                                  request.client_platform(), request.client_version());
    // Once a token is used, the QR payload and its expiry are cleared under the state lock, so
    // later status reads no longer show them.
    withLock(stateLock_, [&] {
      currentQrPayload_.reset();
      currentPairingExpiresAt_.reset();
    });
    co_await channel->sendEnvelope(pairingResult(envelopes_, grant, ""));
    // Errors thrown by finishHandshake, including those from the command loop after activation,
    // also land in the catch below and are answered with a failed pairing result.
    co_await finishHandshake(channel, identity, activeClientOf(grant), handshakeTicket);
  } catch (...) {
    failure = std::current_exception();
  }
  // A refusal is answered in the result; the connection is left as it is and read
  // no further (the handshake limit closes it in time).
  if (failure) co_await channel->sendEnvelope(pairingResult(envelopes_, std::nullopt, errorDescription(failure)));
}

asio::awaitable<void> HostRuntime::handleSessionResume(Vemora_V1_SessionResume request,
                                                       std::shared_ptr<HostRuntimeChannel> channel,
                                                       HostIdentity identity, std::uint64_t handshakeTicket) {
  if (!request.expected_host_id().empty() && request.expected_host_id() != identity.hostID) {
    co_await channel->sendEnvelope(resumeResult(envelopes_, std::nullopt, "Host identity mismatch."));
    co_return;
  }
  std::exception_ptr failure;
  try {
    // resumeSession throws when the token cannot be resumed, and the refusal is answered the same
    // way as for pairing.
    HostSessionGrant grant = co_await pairingStore_.resumeSession(bytesFrom(request.session_token()));
    co_await channel->sendEnvelope(resumeResult(envelopes_, grant, ""));
    co_await finishHandshake(channel, identity, activeClientOf(grant), handshakeTicket);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await channel->sendEnvelope(resumeResult(envelopes_, std::nullopt, errorDescription(failure)));
}

// Reads the ClientHello, answers with a HostHello carrying a new UDP key, activates the phone,
// sends the current lock state and serves commands until the loop ends, then clears this
// connection's session.
asio::awaitable<void> HostRuntime::finishHandshake(std::shared_ptr<HostRuntimeChannel> channel, HostIdentity identity,
                                                   HostActiveClient client, std::uint64_t handshakeTicket) {
  Vemora_V1_Envelope hello = co_await channel->receiveEnvelope();
  validateEnvelope(hello);
  if (hello.msg_type() != v1::MESSAGE_TYPE_CLIENT_HELLO) {
    throw HostError::protocolViolation("Expected ClientHello after authentication.");
  }
  Bytes noncePrefix = bytesFrom(hello.client_hello().udp_nonce_prefix());
  Bytes udpKey = DataUtilities::randomBytes(kUdpKeySize);
  auto udpSession = std::make_shared<UdpSession>(udpKey, noncePrefix);
  Vemora_V1_Envelope hostHello =
      envelopes_.hostHello(identity, effectiveConfiguration(), udpKey, noncePrefix.size() == kUdpNoncePrefixSize);
  // The key is wiped before the send suspends, so it does not stay in this buffer while the frame
  // goes out.
  OPENSSL_cleanse(udpKey.data(), udpKey.size());
  co_await channel->sendEnvelope(std::move(hostHello));
  // The connection stops counting as a stranger only after HostHello has gone out; a throw before
  // this point leaves the ticket registered.
  pendingHandshakes_->remove(handshakeTicket);

  std::string connectionID = co_await activateClient(client, channel, udpSession);
  std::exception_ptr failure;
  try {
    // The mark comes only after HostHello and activation, so only a phone past its handshake is
    // sent a goodbye when it is replaced.
    sessions_.markGoodbyeEligible(connectionID);
    // The first message after activation tells the phone the lock state and its version before any
    // of its commands runs.
    LockRecord record = lockRecord();
    co_await channel->sendEnvelope(envelopes_.hostState(record.state, record.version));
    co_await receiveCommandLoop(channel, connectionID);
  } catch (...) {
    failure = std::current_exception();
  }
  // sessions_.clear returns false when another connection is active by now, so a replaced
  // connection does not tear down the new phone's session.
  clearActiveClient(connectionID);
  // None of this phone's commands runs any more, so what it still holds is let go
  // now, unless another phone has taken over meanwhile: its activation did that.
  if (!sessions_.currentChannel()) co_await releaseHeldInput();
  if (failure) std::rethrow_exception(failure);
}

// The order is: reset playout, swap the active session, send the old phone its goodbye in the
// background, then release held input; the returned connection ID is what clearActiveClient later
// matches against.
asio::awaitable<std::string> HostRuntime::activateClient(HostActiveClient client,
                                                         std::shared_ptr<HostRuntimeChannel> channel,
                                                         std::shared_ptr<UdpSession> udpSession) {
  // Pointer motion still queued from an earlier phone must not play for this one.
  co_await inputPlayout_->reset();
  HostSessionCoordinator::Activation activation = sessions_.activate(client, channel, udpSession);
  reportingConsentDidChange();
  // Activating the same channel again does not count as a replacement, so subscriptions stay and
  // no goodbye is sent.
  if (activation.previousClient && activation.previousClient->channel != channel) {
    stopSubscriptions("client-replaced");
    HostSessionCoordinator::ClearedActiveClient previous = *activation.previousClient;
    std::weak_ptr<HostRuntime> weak = weak_from_this();
    // The new phone does not wait for the old one's goodbye.
    spawnTask(executor_, [weak, previous](TaskHandle) -> asio::awaitable<void> {
      if (previous.isGoodbyeEligible) {
        if (auto self = weak.lock()) {
          co_await self->sendHostGoodbye(previous.channel, v1::HOST_GOODBYE_REASON_CLIENT_REPLACED,
                                         kClientReplacedGoodbyeTimeout);
        }
      }
      previous.channel->close();
    });
  }
  // Keys an earlier phone left down (its last command may still be finishing)
  // must not stay down under this one, whose commands start only after this.
  co_await releaseHeldInput();
  co_return activation.connectionID;
}

void HostRuntime::clearActiveClient(const std::string& connectionID) {
  if (!sessions_.clear(connectionID)) return;
  reportingConsentDidChange();
  stopSubscriptions("client-disconnect");
  resetPlayoutInBackground();
}

asio::awaitable<void> HostRuntime::sendHostGoodbye(std::shared_ptr<HostRuntimeChannel> channel,
                                                   Vemora_V1_HostGoodbyeReason reason, double timeout) {
  OneShot<void> done;
  Vemora_V1_Envelope goodbye = envelopes_.hostGoodbye(reason);
  // The send is never cut off mid-frame: whichever of send and timeout ends first
  // ends the wait, and the other runs on to its own end.
  spawnTask(executor_, [channel, goodbye, done](TaskHandle) -> asio::awaitable<void> {
    try {
      co_await channel->sendEnvelope(goodbye);
    } catch (...) {
    }
    done.set();
  });
  // A negative timeout waits 0 seconds; 1.5 becomes 1,500,000,000 nanoseconds.
  double seconds = std::max(timeout, 0.0);
  co_await done.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

// A receiver task reads and queues commands while a processor task runs them in order; whichever
// ends first ends the loop for both, and its error is rethrown.
asio::awaitable<void> HostRuntime::receiveCommandLoop(std::shared_ptr<HostRuntimeChannel> channel,
                                                      std::string connectionID) {
  auto queue = std::make_shared<BoundedQueue<QueuedCommand>>(kPendingCommandLimit);
  OneShot<LoopEnd> firstEnd;
  // Both tasks hold the runtime strongly for as long as the connection lasts.
  auto self = shared_from_this();

  TaskHandle receiver = spawnTask(executor_, [self, channel, connectionID, queue,
                                              firstEnd](TaskHandle task) -> asio::awaitable<void> {
    std::exception_ptr error;
    try {
      while (!task.isCancelled()) {
        Vemora_V1_Envelope envelope = co_await channel->receiveEnvelope();
        validateEnvelope(envelope);
        // A channel that was replaced or cleared stops being read, even if it still delivers
        // messages.
        if (!self->isActiveChannel(channel)) break;
        // Consent is applied at once, ahead of the commands still queued.
        if (envelope.msg_type() == v1::MESSAGE_TYPE_TELEMETRY_CONSENT) {
          co_await self->handleCommand(std::move(envelope), channel, [] { return true; });
          continue;
        }
        // The check also requires that the captured consent still be current when the command
        // reports, so a later consent change turns off reporting for commands already queued.
        HostReportingConsent consent = self->sessions_.reportingConsent();
        auto reportingAllowed = [consent] { return consent.diagnostics && consent.isCurrent(); };
        EnqueueResult result = queue->enqueue({std::move(envelope), reportingAllowed});
        if (result == EnqueueResult::dropped) throw HostError::protocolViolation("Pending command limit exceeded.");
        // Terminated means the queue was finished, which happens once the loop is ending.
        if (result == EnqueueResult::terminated) break;
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Finishing the queue makes the processor's next() return empty, so it stops after the command
    // it is running.
    self->clearActiveClient(connectionID);
    queue->finish();
    firstEnd.set(LoopEnd{true, error});
  });

  TaskHandle processor = spawnTask(executor_, [self, channel, queue,
                                               firstEnd](TaskHandle task) -> asio::awaitable<void> {
    std::exception_ptr error;
    try {
      for (;;) {
        // Cancellation and the active channel are checked after each wait, before the next command
        // starts.
        std::optional<QueuedCommand> command = co_await queue->next(task);
        if (!command || task.isCancelled() || !self->isActiveChannel(channel)) break;
        co_await self->handleCommand(std::move(command->envelope), channel, command->reportingAllowed);
      }
    } catch (...) {
      error = std::current_exception();
    }
    firstEnd.set(LoopEnd{false, error});
  });

  LoopEnd end = co_await firstEnd.wait();
  // Repeated here for the case where the processor ended first; clearing an already cleared ID
  // does nothing.
  clearActiveClient(connectionID);
  queue->finish();
  channel->close();
  // For example, a receiver failing on the pending-command limit sets byReceiver, so the processor
  // is cancelled, its current command is allowed to finish, and then the violation is rethrown.
  TaskHandle other = end.byReceiver ? processor : receiver;
  other.cancel();
  // A command being handled is never cut off; the loop waits for it.
  co_await other.finished().wait();
  if (end.error) std::rethrow_exception(end.error);
}

asio::awaitable<void> HostRuntime::handleCommand(Vemora_V1_Envelope envelope,
                                                 std::shared_ptr<HostRuntimeChannel> channel,
                                                 std::function<bool()> reportingAllowed) {
  // Consent is handled before the lock-policy check, so it is never blocked while the screen is
  // locked.
  if (envelope.msg_type() == v1::MESSAGE_TYPE_TELEMETRY_CONSENT) {
    if (sessions_.updateConsent(envelope.telemetry_consent(), channel) && reports_) {
      reports_->consentInvalidated();
      co_await reports_->consentChanged(sessions_.reportingConsent());
    }
    co_return;
  }
  // The lock state is read when the command is handled, not when it was queued.
  if (isBlockedByLockPolicy(envelope, lockRecord().state)) {
    co_await channel->sendEnvelope(
        errorReply(v1::ERROR_CODE_BLOCKED_WHILE_LOCKED, kBlockedWhileLockedMessage, envelope.request_id(), envelopes_));
    co_return;
  }
  co_await commandRouter_->handleCommand(std::move(envelope), channel, std::move(reportingAllowed));
}

// The observer is invalidated synchronously and the new consent is delivered in a spawned task, so
// callers that cannot suspend (activation and clearing) can call this.
void HostRuntime::reportingConsentDidChange() {
  if (!reports_) return;
  reports_->consentInvalidated();
  HostReportingConsent consent = sessions_.reportingConsent();
  spawnTask(executor_, [reports = reports_, consent](TaskHandle) -> asio::awaitable<void> {
    co_await reports->consentChanged(consent);
  });
}

// Compares pointers; a cleared session matches no live channel.
bool HostRuntime::isActiveChannel(const std::shared_ptr<HostRuntimeChannel>& channel) const {
  return sessions_.currentChannel() == channel;
}

}  // namespace vemora
