#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "MacHostCore/Commands/RoutedCommand.hpp"
#include "MacHostCore/PlatformInterfaces/InputInjecting.hpp"

namespace vemora {

// Pointer, key and text commands that arrive over the connection: each becomes
// one input call, unchanged (no scaling, clamping or coalescing; only UDP
// pointer input is smoothed), then the acknowledgement if one was asked for.
class InputCommandHandlers {
 public:
  explicit InputCommandHandlers(std::shared_ptr<InputInjecting> input) : input_(std::move(input)) {}

  asio::awaitable<void> moveMouse(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> scroll(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> mouseButton(std::shared_ptr<RoutedCommand> command) const;
  asio::awaitable<void> keyEvent(std::shared_ptr<RoutedCommand> command) const;
  // The text is typed as sent, whatever its length, unless the phone goes or the
  // host stops first; it is never logged.
  asio::awaitable<void> textInput(std::shared_ptr<RoutedCommand> command) const;

 private:
  std::shared_ptr<InputInjecting> input_;
};

}  // namespace vemora
