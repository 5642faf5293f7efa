/*
 * Builds the one-line log text for a found element. Control matches show the single attribute they
 * were found by, as key=value, and an absent attribute gives an empty value ("dom="). Menu matches
 * show the item's shortcut parts, and an identifier match puts its identifier first.
 */
#include "MacHostPlatform/Browser/MacBrowserAXMatch.hpp"

namespace vemora {

namespace {

// "command", then each shortcut part the item has, joined by one blank.
std::string commandDescription(const MacBrowserAXItemSnapshot& item) {
  // For example, an item with commandChar "t", commandModifiers 0 and no virtual key or glyph
  // gives "command char=t modifiers=0"; an item with no shortcut parts gives just "command".
  std::string text = "command";
  if (item.commandChar) text += " char=" + *item.commandChar;
  if (item.commandVirtualKey) text += " vk=" + std::to_string(*item.commandVirtualKey);
  if (item.commandGlyph) text += " glyph=" + std::to_string(*item.commandGlyph);
  if (item.commandModifiers) text += " modifiers=" + std::to_string(*item.commandModifiers);
  return text;
}

}  // namespace

std::string MacBrowserAXMatch::matchDescription() const {
  switch (kind) {
    case MatchKind::controlIdentifier:
      return "identifier=" + item.identifier.value_or("");
    case MatchKind::controlDOMIdentifier:
      return "dom=" + item.domIdentifier.value_or("");
    case MatchKind::controlSubrole:
      return "subrole=" + item.subrole.value_or("");
    case MatchKind::menuIdentifier:
      // An identifier match whose item carries no identifier falls back to the shortcut text
      // alone.
      return item.identifier ? "identifier=" + *item.identifier + " " + commandDescription(item)
                             : commandDescription(item);
    case MatchKind::menuShortcut:
      return commandDescription(item);
  }
  // Reached only for a kind value outside the named enumerators; the text is then empty.
  return {};
}

}  // namespace vemora
