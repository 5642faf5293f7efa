#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "MacHostCore/Commands/HostCommandRouterDelegate.hpp"
#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/MediaControlService.hpp"
#include "MacHostCore/PlatformInterfaces/SystemCommandService.hpp"

namespace vemora {

// Media commands (playback and volume) and system commands (power, session,
// desktop). After a media command the phone gets its acknowledgement first, then
// a forced media-state push, so it sees the outcome even when nothing changed.
class MediaSystemCommandHandlers {
 public:
  MediaSystemCommandHandlers(std::shared_ptr<MediaControlService> media, std::shared_ptr<SystemCommandService> system,
                             std::weak_ptr<HostCommandRouterDelegate> delegate)
      : media_(std::move(media)), system_(std::move(system)), delegate_(std::move(delegate)) {}

  asio::awaitable<void> mediaCommand(std::shared_ptr<RoutedCommand> command) const;
  // Delay and force go to the service exactly as sent: the service owns their meaning.
  asio::awaitable<void> systemCommand(std::shared_ptr<RoutedCommand> command) const;

 private:
  std::shared_ptr<MediaControlService> media_;
  std::shared_ptr<SystemCommandService> system_;
  std::weak_ptr<HostCommandRouterDelegate> delegate_;
};

}  // namespace vemora
