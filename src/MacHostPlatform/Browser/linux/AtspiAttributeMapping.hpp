#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// How AT-SPI's answers become the element attributes the browser routes test.
namespace AtspiAttributeMapping {

// The role name the routes use for an AT-SPI role name: "push button" is a
// button, the menu item roles are menu items, "document web" is page content;
// a role no route names keeps its AT-SPI name.
std::string roleName(std::string_view atspiRoleName);

// A menu item's own shortcut in the menu-item encoding: the character in lower
// case, and the modifier mask where the primary modifier (Control here) is
// implied; Shift is bit 0, Alt bit 1, Super or Meta bit 2, and bit 3 marks a
// shortcut without Control.
struct MenuShortcut {
  std::string character;
  std::uint32_t modifiers = 0;
  bool operator==(const MenuShortcut&) const = default;
};

// Reads the shortcut part of an AT-SPI key binding, "mnemonic;sequence;shortcut"
// as in "T;<Alt>F:T;<Control>T". Absent when the binding has no shortcut.
std::optional<MenuShortcut> menuShortcut(std::string_view keyBinding);

}  // namespace AtspiAttributeMapping

}  // namespace vemora
