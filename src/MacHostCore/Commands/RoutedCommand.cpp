/*
 * Both answers mark the command performed before sending, so a failed send still leaves it
 * recorded as performed.
 */
#include "MacHostCore/Commands/RoutedCommand.hpp"

namespace vemora {

asio::awaitable<void> RoutedCommand::acknowledge() {
  performed_ = true;
  if ((envelope_.flags() & kAckRequestedFlag) == 0) co_return;
  co_await channel_->sendEnvelope(envelopes_.ack(requestID()));
}

asio::awaitable<void> RoutedCommand::reply(Vemora_V1_Envelope answer) {
  performed_ = true;
  co_await channel_->sendEnvelope(std::move(answer));
}

}  // namespace vemora
