// The runtime's UDP pointer intake, and the state subscriptions it serves for the
// command router.
#include "Base/HostError.hpp"
#include "MacHostCore/Input/InputPlayoutBuffer.hpp"
#include "MacHostCore/Protocol/EnvelopeValidation.hpp"
#include "MacHostCore/Runtime/HostRuntime.hpp"
#include "MacHostCore/Session/UdpSession.hpp"
#include "MacHostCore/Subscriptions/AppCatalogStateSubscription.hpp"
#include "MacHostCore/Subscriptions/MediaStateSubscription.hpp"

namespace vemora {

// With no active phone there is no UDP session, and the datagram is dropped without a line.
asio::awaitable<void> HostRuntime::handleUdpPacket(std::shared_ptr<HostRuntime> self, Bytes datagram) {
  std::shared_ptr<UdpSession> session = self->sessions_.currentUdpSession();
  if (!session) co_return;
  std::optional<Vemora_V1_Envelope> envelope;
  try {
    // Any failure to open or validate the datagram prints one rate-limited line and drops it.
    envelope = session->open(datagram);
    validateEnvelope(*envelope);
  } catch (...) {
    self->rejectedDatagrams_.print(errorDescription(std::current_exception()));
    co_return;
  }
  // Only mouse moves and scrolls go to the playout buffer, each with the phone's own timestamp;
  // other valid types are ignored.
  if (envelope->msg_type() == v1::MESSAGE_TYPE_MOUSE_MOVE) {
    const auto& move = envelope->mouse_move();
    co_await self->inputPlayout_->enqueue(BufferedInput::mouse(move.dx(), move.dy()), move.client_ts());
  } else if (envelope->msg_type() == v1::MESSAGE_TYPE_SCROLL) {
    const auto& scroll = envelope->scroll();
    co_await self->inputPlayout_->enqueue(BufferedInput::scroll(scroll.dx(), scroll.dy()), scroll.client_ts());
  }
}

// Media handles the request first, then the app catalog, and both see the same request.
asio::awaitable<void> HostRuntime::handleStateSubscription(Vemora_V1_StateSubscriptionRequest request,
                                                           std::shared_ptr<HostRuntimeChannel> channel) {
  co_await mediaSubscription_->handleMediaSubscription(request, channel);
  co_await appCatalogSubscription_->handleAppCatalogSubscription(request, channel);
}

// Forwarded unchanged; the delegate signature promises not to throw.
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
