#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/ClipboardService.hpp"

namespace vemora {

// Reading and replacing the clipboard's plain text. Clipboard contents are the
// user's data: they go to the phone or the clipboard and nowhere else.
class ClipboardCommandHandlers {
 public:
  explicit ClipboardCommandHandlers(std::shared_ptr<ClipboardService> clipboard) : clipboard_(std::move(clipboard)) {}

  // Answers with the text, or an empty clipboard, never with an acknowledgement.
  asio::awaitable<void> clipboardGet(std::shared_ptr<RoutedCommand> command) const;
  // Only text replaces the clipboard; a binary payload is refused and leaves it
  // as it was, while a set without any payload empties it.
  asio::awaitable<void> clipboardSet(std::shared_ptr<RoutedCommand> command) const;

 private:
  std::shared_ptr<ClipboardService> clipboard_;
};

}  // namespace vemora
