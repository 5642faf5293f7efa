#include "MacHostCore/Commands/InputCommandHandlers.hpp"

#include "MacHostCore/Commands/HostRuntimeMappings.hpp"

namespace vemora {

namespace {

// Only the four modifiers the host can press; caps lock and num lock are states
// of the keyboard, not keys held with this one.
HostKeyModifiers modifiersOf(const Vemora_V1_KeyEvent& event) {
  HostKeyModifiers modifiers;
  if (!event.has_modifiers()) return modifiers;
  const Vemora_V1_KeyModifiers& wire = event.modifiers();
  if (wire.shift()) modifiers.insert(HostKeyModifiers::shift);
  if (wire.control()) modifiers.insert(HostKeyModifiers::control);
  if (wire.alt()) modifiers.insert(HostKeyModifiers::alt);
  if (wire.meta()) modifiers.insert(HostKeyModifiers::meta);
  return modifiers;
}

}  // namespace

asio::awaitable<void> InputCommandHandlers::moveMouse(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_MouseMove& move = command->envelope().mouse_move();
  co_await input_->moveMouse(move.dx(), move.dy());
  co_await command->acknowledge();
}

asio::awaitable<void> InputCommandHandlers::scroll(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_Scroll& scroll = command->envelope().scroll();
  co_await input_->scroll(scroll.dx(), scroll.dy());
  co_await command->acknowledge();
}

asio::awaitable<void> InputCommandHandlers::mouseButton(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_MouseButton& press = command->envelope().mouse_button();
  // The button is checked before the action, so its refusal is the one reported.
  HostMouseButton button = mapButton(press.button());
  HostButtonAction action = mapButtonAction(press.action());
  co_await input_->mouse(button, action);
  co_await command->acknowledge();
}

asio::awaitable<void> InputCommandHandlers::keyEvent(std::shared_ptr<RoutedCommand> command) const {
  const Vemora_V1_KeyEvent& event = command->envelope().key_event();
  HostKeyAction action = mapKeyAction(event.action());
  // Whether the usage names a key is the input service's business.
  co_await input_->key(event.keycode(), action, modifiersOf(event));
  co_await command->acknowledge();
}

asio::awaitable<void> InputCommandHandlers::textInput(std::shared_ptr<RoutedCommand> command) const {
  co_await input_->text(command->envelope().text_input().text(), command->task());
  co_await command->acknowledge();
}

}  // namespace vemora
