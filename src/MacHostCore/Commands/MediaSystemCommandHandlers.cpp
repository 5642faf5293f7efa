/*
 * Runs media and system commands through their services and then acknowledges them. Media commands
 * also ask the runtime, through the weakly held delegate, to push the media state, and transport
 * actions also ask for delayed refreshes.
 */
#include "MacHostCore/Commands/MediaSystemCommandHandlers.hpp"

#include "MacHostCore/Commands/HostRuntimeMappings.hpp"

namespace vemora {

namespace {

// Actions after which the player's state settles only a little later.
bool isTransportAction(const HostMediaAction& action) {
  using Kind = HostMediaAction::Kind;
  return action.kind == Kind::playPause || action.kind == Kind::nextTrack || action.kind == Kind::previousTrack;
}

}  // namespace

asio::awaitable<void> MediaSystemCommandHandlers::mediaCommand(std::shared_ptr<RoutedCommand> command) const {
  HostMediaAction action = mapMediaAction(command->envelope().media_command());
  co_await media_->perform(action);
  co_await command->acknowledge();
  // The delegate is locked separately for each call, so if the runtime is gone meanwhile, the push
  // is skipped without failing the command.
  if (auto delegate = delegate_.lock()) delegate->queueMediaStatePush(command->channel(), true, "media-command");
  if (!isTransportAction(action)) co_return;
  if (auto delegate = delegate_.lock()) delegate->scheduleMediaTransportRefreshes(command->channel());
}

asio::awaitable<void> MediaSystemCommandHandlers::systemCommand(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_SystemCommand& request = command->envelope().system_command();
  HostSystemAction action = mapSystemAction(request.action());
  // Passing the task lets the service end a requested delay early once the command is cancelled.
  co_await system_->perform(action, request.delay_seconds(), request.force(), command->task());
  co_await command->acknowledge();
}

}  // namespace vemora
