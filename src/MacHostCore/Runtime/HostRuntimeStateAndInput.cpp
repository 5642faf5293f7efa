// The runtime's lock-state record and watcher, UDP pointer intake, and the state
// subscriptions it serves for the command router.
#include "MacHostCore/Async/SpawnTask.hpp"
#include "MacHostCore/Async/WithLock.hpp"
#include "MacHostCore/HostError.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/PlatformInterfaces/HostValueText.hpp"
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "MacHostCore/Subscriptions/AppCatalogStateSubscription.hpp"
#include "MacHostCore/Subscriptions/MediaStateSubscription.hpp"
#include "MacHostCore/Support/ConsoleLines.hpp"

namespace vemora {

HostRuntime::LockRecord HostRuntime::lockRecord() const {
  return withLock(hostStateLock_, [&] { return lock_; });
}

// Called with serviceLock_ held, by start(), with the stream it obtained first.
void HostRuntime::startLockStateMonitor(AsyncStream<HostLockState> updates) {
  if (lockStateMonitorTask_) lockStateMonitorTask_->cancel();
  std::weak_ptr<HostRuntime> weak = weak_from_this();
  lockStateMonitorTask_ =
      spawnTask(executor_, [weak, updates = std::move(updates)](TaskHandle self) mutable -> asio::awaitable<void> {
        for (;;) {
          std::optional<HostLockState> state = co_await updates.next(self);
          if (!state || self.isCancelled()) co_return;
          if (auto runtime = weak.lock()) runtime->handleLockStateObservation(*state);
        }
      });
}

// The record changes at once, whatever the phone does: the gate judges every
// command by it. The push follows on its own, so a phone that stopped reading
// delays only what it is told, never what the host knows.
void HostRuntime::handleLockStateObservation(HostLockState state) {
  std::optional<std::uint64_t> version = withLock(hostStateLock_, [&]() -> std::optional<std::uint64_t> {
    if (state == lock_.state) return std::nullopt;
    lock_.state = state;
    return ++lock_.version;
  });
  if (!version) return;
  emit("host.lock_state.changed:state=" + description(state) + ":version=" + std::to_string(*version));
  if (state != HostLockState::unlocked) {
    mediaSubscription_->stop("lock-state");
    appCatalogSubscription_->stop("lock-state");
  }
  queueHostStatePush();
}

// Pushes go out one after the other; changes recorded while one is on its way
// are sent as one push of the record as it then is.
void HostRuntime::queueHostStatePush() {
  if (!hostStatePushes_.offer(std::monostate{}, [](std::monostate&, std::monostate) {})) return;
  std::weak_ptr<HostRuntime> weak = weak_from_this();
  spawnTask(executor_, [weak](TaskHandle) -> asio::awaitable<void> {
    for (;;) {
      auto runtime = weak.lock();
      if (!runtime || !runtime->hostStatePushes_.take()) co_return;
      co_await runtime->pushHostState();
    }
  });
}

asio::awaitable<void> HostRuntime::pushHostState() {
  LockRecord record = lockRecord();
  auto channel = sessions_.currentChannel();
  if (!channel) co_return;
  std::exception_ptr failure;
  try {
    co_await channel->sendEnvelope(envelopes_.hostState(record.state, record.version));
  } catch (...) {
    failure = std::current_exception();
  }
  emit(failure ? "host.lock_state.push.failed:" + errorDescription(failure)
               : "host.lock_state.push.sent:version=" + std::to_string(record.version));
}

asio::awaitable<void> HostRuntime::handleUdpPacket(Bytes datagram) {
  std::shared_ptr<UdpSession> session = sessions_.currentUdpSession();
  if (!session) co_return;
  std::optional<Vemora_V1_Envelope> envelope;
  try {
    envelope = session->open(datagram);
    validateEnvelope(*envelope);
  } catch (...) {
    printLine(ConsoleStream::output, "udp.packet.rejected: " + errorDescription(std::current_exception()));
    co_return;
  }
  if (envelope->msg_type() == v1::MESSAGE_TYPE_MOUSE_MOVE) {
    const auto& move = envelope->mouse_move();
    co_await inputPlayout_->enqueue(BufferedInput::mouse(move.dx(), move.dy()), move.client_ts());
  } else if (envelope->msg_type() == v1::MESSAGE_TYPE_SCROLL) {
    const auto& scroll = envelope->scroll();
    co_await inputPlayout_->enqueue(BufferedInput::scroll(scroll.dx(), scroll.dy()), scroll.client_ts());
  }
}

asio::awaitable<void> HostRuntime::handleStateSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                           std::shared_ptr<HostRuntimeChannel> channel) {
  co_await mediaSubscription_->handleMediaSubscription(request, channel);
  co_await appCatalogSubscription_->handleAppCatalogSubscription(request, channel);
}

void HostRuntime::queueMediaStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                      std::string reason) noexcept {
  mediaSubscription_->queueMediaStatePush(std::move(channel), force, std::move(reason));
}

void HostRuntime::scheduleMediaTransportRefreshes(std::shared_ptr<HostRuntimeChannel> channel) noexcept {
  mediaSubscription_->scheduleMediaTransportRefreshes(std::move(channel));
}

void HostRuntime::queueAppCatalogStatePush(std::shared_ptr<HostRuntimeChannel> channel, bool force,
                                           std::string reason) noexcept {
  appCatalogSubscription_->queueAppCatalogStatePush(std::move(channel), force, std::move(reason));
}

}  // namespace vemora
