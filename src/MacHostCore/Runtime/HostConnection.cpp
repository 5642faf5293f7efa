#include "MacHostCore/Runtime/HostConnection.hpp"

#include <openssl/crypto.h>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/Outcome.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "Base/RandomBytes.hpp"
#include "MacHostCore/Commands/HostRuntimeMappings.hpp"
#include "MacHostCore/Commands/LockPolicy.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"
#include "MacHostCore/Protocol/ValidUtf8.hpp"
#include "MacHostCore/Runtime/HostGoodbye.hpp"
#include "MacHostCore/Session/UdpSession.hpp"

namespace vemora {

namespace {

constexpr std::size_t kPendingCommandLimit = 64;
constexpr std::size_t kUdpKeySize = 32;
constexpr std::size_t kUdpNoncePrefixSize = 4;
constexpr std::chrono::seconds kClientReplacedGoodbyeTimeout{1};

Bytes bytesFrom(const std::string& field) { return Bytes(field.begin(), field.end()); }

HostActiveClient activeClientOf(const HostSessionGrant& grant) {
  const HostTrustedDevice& device = grant.trustedDevice;
  return {device.id, device.clientDeviceName, device.clientPlatform, device.clientVersion};
}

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

// The phone ended the connection (its end of stream, with or without a TLS
// close_notify, or its reset).
bool isEndedByPhone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    return error.kind() == HostErrorKind::transportUnavailable;
  } catch (...) {
    return false;
  }
}

}  // namespace

// How the loop's first task to end, the receiver or a processor, ended: which one,
// and the error if it failed.
struct HostConnection::LoopEnd {
  bool byReceiver = false;
  std::exception_ptr error;
};

HostConnection::HostConnection(Parts parts, std::shared_ptr<HostConnectionOwner> owner,
                               std::shared_ptr<HostRuntimeChannel> channel,
                               std::shared_ptr<StrangerLimit::Slot> strangerSlot, HostIdentity identity)
    : parts_(std::move(parts)),
      owner_(std::move(owner)),
      channel_(std::move(channel)),
      strangerSlot_(std::move(strangerSlot)),
      identity_(std::move(identity)) {}

asio::awaitable<void> HostConnection::serve(Parts parts, std::shared_ptr<HostConnectionOwner> owner,
                                            std::shared_ptr<HostRuntimeChannel> channel,
                                            std::shared_ptr<StrangerLimit::Slot> strangerSlot, HostIdentity identity) {
  auto connection = std::make_shared<HostConnection>(std::move(parts), std::move(owner), std::move(channel),
                                                     std::move(strangerSlot), std::move(identity));
  connection->handshakeTicket_ =
      connection->parts_.pendingHandshakes->add(connection->channel_, connection->strangerSlot_);
  Outcome<void> ended = co_await outcomeOf(connection->handshake());
  if (!ended.failure) co_return;
  connection->parts_.pendingHandshakes->remove(connection->handshakeTicket_);
  connection->parts_.failedConnections.print(errorDebugDescription(ended.failure));
  connection->channel_->close();
}

asio::awaitable<void> HostConnection::handshake() {
  Vemora_V1_Envelope first = co_await channel_->receiveEnvelope();
  // Handled to its end from here on: a pairing or a resume is not cut off between
  // the store's change and its answer. A connection let go meanwhile, or one too
  // many, is closed unanswered and the phone simply tries again.
  if (!parts_.pendingHandshakes->beginHandling(handshakeTicket_)) co_return;
  validateEnvelope(first);
  if (first.msg_type() == v1::MESSAGE_TYPE_PAIRING_REQUEST) {
    co_await handlePairing(first.pairing_request());
  } else if (first.msg_type() == v1::MESSAGE_TYPE_SESSION_RESUME) {
    co_await handleSessionResume(first.session_resume());
  } else {
    co_await channel_->sendEnvelope(errorReply(v1::ERROR_CODE_NOT_PAIRED,
                                               "First message must pair or resume a session.", first.request_id(),
                                               parts_.envelopes));
    parts_.pendingHandshakes->remove(handshakeTicket_);
    channel_->close();
  }
}

asio::awaitable<void> HostConnection::handlePairing(Vemora_V1_PairingRequest request) {
  std::string expectedHostID = request.expected_host_id();
  co_await authenticate(std::move(expectedHostID), pairingResult, pair(std::move(request)));
}

asio::awaitable<HostSessionGrant> HostConnection::pair(Vemora_V1_PairingRequest request) {
  HostSessionGrant grant =
      co_await parts_.pairingStore.acceptPairingToken(bytesFrom(request.pairing_token()), request.client_device_name(),
                                                      request.client_platform(), request.client_version());
  owner_->pairingCodeUsed();
  co_return grant;
}

asio::awaitable<void> HostConnection::handleSessionResume(Vemora_V1_SessionResume request) {
  std::string expectedHostID = request.expected_host_id();
  co_await authenticate(std::move(expectedHostID), resumeResult, resume(std::move(request)));
}

asio::awaitable<HostSessionGrant> HostConnection::resume(Vemora_V1_SessionResume request) {
  co_return co_await parts_.pairingStore.resumeSession(bytesFrom(request.session_token()));
}

asio::awaitable<void> HostConnection::authenticate(std::string expectedHostID, ResultEnvelope result,
                                                   asio::awaitable<HostSessionGrant> grant) {
  std::string refusal;
  bool endedByPhone = false;
  if (!expectedHostID.empty() && expectedHostID != identity_.hostID) {
    refusal = "Host identity mismatch.";
  } else {
    Outcome<void> finished = co_await outcomeOf(grantAndFinishHandshake(result, std::move(grant)));
    if (!finished.failure) co_return;
    refusal = errorDescription(finished.failure);
    endedByPhone = isEndedByPhone(finished.failure);
  }
  // A refusal is answered in the result; the connection is left as it is and read
  // no further, a stranger again until the handshake limits close it. One the
  // phone has ended already (before its hello) is closed now: it would otherwise
  // hold its socket until another stranger took its place or its time was up.
  co_await channel_->sendEnvelope(result(parts_.envelopes, std::nullopt, refusal));
  if (endedByPhone) {
    parts_.pendingHandshakes->remove(handshakeTicket_);
    channel_->close();
    co_return;
  }
  parts_.pendingHandshakes->endHandling(handshakeTicket_);
}

asio::awaitable<void> HostConnection::grantAndFinishHandshake(ResultEnvelope result,
                                                              asio::awaitable<HostSessionGrant> grant) {
  HostSessionGrant granted = co_await std::move(grant);
  // A phone that comes again before it said hello replaces its earlier try, which
  // would otherwise hold a place in hand for the whole timeout.
  parts_.pendingHandshakes->claimForDevice(handshakeTicket_, granted.trustedDevice.id);
  co_await channel_->sendEnvelope(result(parts_.envelopes, granted, ""));
  co_await finishHandshake(activeClientOf(granted));
}

asio::awaitable<void> HostConnection::finishHandshake(HostActiveClient client) {
  Vemora_V1_Envelope hello = co_await channel_->receiveEnvelope();
  validateEnvelope(hello);
  if (hello.msg_type() != v1::MESSAGE_TYPE_CLIENT_HELLO) {
    throw HostError::protocolViolation("Expected ClientHello after authentication.");
  }
  Bytes noncePrefix = bytesFrom(hello.client_hello().udp_nonce_prefix());
  Bytes udpKey = randomBytes(kUdpKeySize);
  auto udpSession = std::make_shared<UdpSession>(udpKey, noncePrefix);
  Vemora_V1_Envelope hostHello = parts_.envelopes.hostHello(identity_, owner_->effectiveConfiguration(), udpKey,
                                                            noncePrefix.size() == kUdpNoncePrefixSize);
  OPENSSL_cleanse(udpKey.data(), udpKey.size());
  co_await channel_->sendEnvelope(std::move(hostHello));
  parts_.pendingHandshakes->remove(handshakeTicket_);
  if (strangerSlot_) strangerSlot_->release();

  co_await activate(std::move(client), std::move(udpSession));
  Outcome<void> served = co_await outcomeOf(serveActiveClient());
  clearActiveClient();
  // None of this phone's commands runs any more, so what it still holds is let go
  // now, unless another phone has taken over meanwhile: its activation did that.
  if (!parts_.sessions.currentChannel()) co_await owner_->releaseHeldInput();
  if (served.failure) std::rethrow_exception(served.failure);
}

asio::awaitable<void> HostConnection::serveActiveClient() {
  parts_.sessions.markGoodbyeEligible(connectionID_);
  ScreenLockState::Record record = parts_.screenLock->current();
  co_await channel_->sendEnvelope(parts_.envelopes.hostState(record.state, record.version));
  co_await receiveCommandLoop();
}

asio::awaitable<void> HostConnection::activate(HostActiveClient client, std::shared_ptr<UdpSession> udpSession) {
  // Pointer motion still queued from an earlier phone must not play for this one.
  co_await parts_.inputPlayout->reset();
  HostSessionCoordinator::Activation activation = parts_.sessions.activate(client, channel_, udpSession);
  connectionID_ = activation.connectionID;
  sessionEnded_ = activation.ended;
  owner_->reportingConsentDidChange();
  if (activation.previousClient && activation.previousClient->channel != channel_) {
    owner_->stopSubscriptions("client-replaced");
    HostSessionCoordinator::ClearedActiveClient previous = *activation.previousClient;
    std::weak_ptr<HostConnectionOwner> weakOwner = owner_;
    // The new phone does not wait for the old one's goodbye, which is said only
    // while the runtime is still there.
    spawnTask(parts_.executor,
              [weakOwner, previous, executor = parts_.executor,
               envelopes = parts_.envelopes](TaskHandle) -> asio::awaitable<void> {
                if (previous.isGoodbyeEligible) {
                  if (auto owner = weakOwner.lock()) {
                    co_await sendHostGoodbye(executor, envelopes, previous.channel,
                                             v1::HOST_GOODBYE_REASON_CLIENT_REPLACED, kClientReplacedGoodbyeTimeout);
                  }
                }
                previous.channel->close();
              });
  }
  // Keys an earlier phone left down (its last command may still be finishing)
  // must not stay down under this one, whose commands start only after this.
  co_await owner_->releaseHeldInput();
}

void HostConnection::clearActiveClient() {
  if (!parts_.sessions.clear(connectionID_)) return;
  owner_->reportingConsentDidChange();
  owner_->stopSubscriptions("client-disconnect");
  owner_->resetPlayoutInBackground();
}

asio::awaitable<void> HostConnection::receiveCommandLoop() {
  auto queue = std::make_shared<CommandQueue>(kPendingCommandLimit);
  OneShot<LoopEnd> firstEnd;
  auto self = shared_from_this();

  TaskHandle receiver = spawnTask(parts_.executor, [self, queue, firstEnd](TaskHandle task) -> asio::awaitable<void> {
    Outcome<void> received = co_await outcomeOf(self->receiveCommands(queue, firstEnd, task));
    self->clearActiveClient();
    queue->finish();
    firstEnd.set(LoopEnd{true, received.failure});
  });

  LoopEnd end = co_await firstEnd.wait();
  clearActiveClient();
  std::optional<TaskHandle> processor = queue->finish();
  channel_->close();
  receiver.cancel();
  // Cancellation is cooperative: only a delay or a text in hand ends early, at a
  // point where stopping is safe, and the loop still waits for the command.
  if (processor) processor->cancel();
  co_await receiver.finished().wait();
  if (processor) co_await processor->finished().wait();
  if (end.error) std::rethrow_exception(end.error);
}

asio::awaitable<void> HostConnection::receiveCommands(std::shared_ptr<CommandQueue> queue, OneShot<LoopEnd> loopEnd,
                                                      TaskHandle task) {
  while (!task.isCancelled()) {
    Vemora_V1_Envelope envelope = co_await channel_->receiveEnvelope();
    validateEnvelope(envelope);
    if (!isActive()) break;
    // Consent is applied at once, ahead of the commands still queued.
    if (envelope.msg_type() == v1::MESSAGE_TYPE_TELEMETRY_CONSENT) {
      co_await handleCommand(
          std::move(envelope), [] { return true; }, task);
      continue;
    }
    HostReportingConsent consent = parts_.sessions.reportingConsent();
    auto reportingAllowed = [consent] { return consent.diagnostics && consent.isCurrent(); };
    CommandQueue::Pushed pushed = queue->push({std::move(envelope), reportingAllowed});
    if (pushed.result == EnqueueResult::dropped) throw HostError::protocolViolation("Pending command limit exceeded.");
    if (pushed.result == EnqueueResult::terminated) break;
    if (pushed.startProcessor) startProcessor(queue, loopEnd);
  }
}

void HostConnection::startProcessor(std::shared_ptr<CommandQueue> queue, OneShot<LoopEnd> loopEnd) {
  // Spawned from the receiver's turn on the same executor, the processor begins
  // its first command at once and the receiver reads on when that command waits.
  spawnTask(parts_.executor, [self = shared_from_this(), queue, loopEnd](TaskHandle task) -> asio::awaitable<void> {
    if (!queue->processorStarted(task)) co_return;
    // A stop or another phone ends this phone's session before its loop ends (a
    // graceful stop still says goodbye on the channel): the command in hand is
    // cancelled then, not after the goodbye.
    Subscription cancelWithSession = self->sessionEnded_.onSet([task] { task.cancel(); });
    Outcome<bool> processed = co_await outcomeOf(self->processCommands(queue, task));
    if (processed.failure || *processed.value) {
      // The end is recorded before the queue closes, so that the receiver, finding
      // it closed, cannot end the loop first and quietly.
      loopEnd.set(LoopEnd{false, processed.failure});
      queue->finish();
    }
  });
}

asio::awaitable<bool> HostConnection::processCommands(std::shared_ptr<CommandQueue> queue, TaskHandle task) {
  while (std::optional<CommandQueue::Command> command = queue->take()) {
    // The loop is ending, another phone became active, or this one was cleared:
    // what is still queued is dropped unhandled.
    if (task.isCancelled() || !isActive()) co_return true;
    co_await handleCommand(std::move(command->envelope), command->reportingAllowed, task);
  }
  co_return false;
}

asio::awaitable<void> HostConnection::handleCommand(Vemora_V1_Envelope envelope, std::function<bool()> reportingAllowed,
                                                    TaskHandle task) {
  if (envelope.msg_type() == v1::MESSAGE_TYPE_TELEMETRY_CONSENT) {
    if (parts_.sessions.updateConsent(envelope.telemetry_consent(), channel_) && parts_.reports) {
      parts_.reports->consentInvalidated();
      co_await parts_.reports->consentChanged(parts_.sessions.reportingConsent());
    }
    co_return;
  }
  if (isBlockedByLockPolicy(envelope, parts_.screenLock->current().state)) {
    co_await channel_->sendEnvelope(errorReply(v1::ERROR_CODE_BLOCKED_WHILE_LOCKED, kBlockedWhileLockedMessage,
                                               envelope.request_id(), parts_.envelopes));
    co_return;
  }
  co_await parts_.router.handleCommand(std::move(envelope), channel_, std::move(reportingAllowed), std::move(task));
}

bool HostConnection::isActive() const { return parts_.sessions.currentChannel() == channel_; }

}  // namespace vemora
