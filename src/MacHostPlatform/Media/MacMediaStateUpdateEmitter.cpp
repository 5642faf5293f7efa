/*
 * Serialises media-state deliveries from several sources onto one strand and drops any state equal
 * to the last one delivered, so the stream carries only changes.
 */
#include "MacHostPlatform/Media/MacMediaStateUpdateEmitter.hpp"

#include <asio/strand.hpp>

namespace vemora {

MacMediaStateUpdateEmitter::MacMediaStateUpdateEmitter(asio::any_io_executor executor,
                                                       AsyncStream<HostMediaState>::Continuation continuation)
    : strand_(asio::make_strand(std::move(executor))), continuation_(std::move(continuation)) {}

asio::awaitable<void> MacMediaStateUpdateEmitter::yield(HostMediaState state) {
  // The lambda owns a shared pointer to the emitter, so the emitter lives until its delivery runs;
  // it must therefore be held by a shared_ptr.
  auto deliverInTurn = [self = shared_from_this(), state = std::move(state)]() mutable -> asio::awaitable<void> {
    self->deliver(std::move(state));
    co_return;
  };
  co_await runOnStrand(strand_, std::move(deliverInTurn));
}

void MacMediaStateUpdateEmitter::deliver(HostMediaState state) {
  // lastState_ is only touched on the strand, so this compare and store need no lock.
  if (lastState_ == state) return;
  lastState_ = state;
  continuation_.yield(std::move(state));
}

}  // namespace vemora
