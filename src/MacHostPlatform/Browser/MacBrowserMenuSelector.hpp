#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"

namespace vemora {

// A menu item's required modifier mask, in the menu-item encoding where the
// command key is implied: bit 0 Shift, bit 1 Option, bit 2 Control, bit 3 no
// command key. Compared with an item's mask as a whole.
struct MacBrowserMenuModifiers {
  std::uint32_t rawValue = 0;

  static const MacBrowserMenuModifiers command;  // the empty set: command alone
  static const MacBrowserMenuModifiers shift;
  static const MacBrowserMenuModifiers option;
  static const MacBrowserMenuModifiers control;
  static const MacBrowserMenuModifiers noCommand;

  friend constexpr MacBrowserMenuModifiers operator|(MacBrowserMenuModifiers a, MacBrowserMenuModifiers b) {
    return {a.rawValue | b.rawValue};
  }
  constexpr bool operator==(const MacBrowserMenuModifiers&) const = default;
};

inline constexpr MacBrowserMenuModifiers MacBrowserMenuModifiers::command{0};
inline constexpr MacBrowserMenuModifiers MacBrowserMenuModifiers::shift{1};
inline constexpr MacBrowserMenuModifiers MacBrowserMenuModifiers::option{2};
inline constexpr MacBrowserMenuModifiers MacBrowserMenuModifiers::control{4};
inline constexpr MacBrowserMenuModifiers MacBrowserMenuModifiers::noCommand{8};

// A menu item's keyboard shortcut.
struct MacBrowserMenuShortcut {
  std::set<std::string> characters;  // held in lower case
  std::optional<std::int64_t> virtualKey;
  std::optional<std::int64_t> glyph;
  MacBrowserMenuModifiers modifiers;

  // Lower-cases each character.
  MacBrowserMenuShortcut(std::set<std::string> characters, MacBrowserMenuModifiers modifiers,
                         std::optional<std::int64_t> virtualKey = std::nullopt,
                         std::optional<std::int64_t> glyph = std::nullopt);

  bool matches(const MacBrowserAXItemSnapshot& snapshot) const;

  bool operator==(const MacBrowserMenuShortcut&) const = default;
};

// Describes a menu-bar item by its identifiers, an identifier suffix, its
// shortcut, or identifiers and shortcut together.
struct MacBrowserMenuSelector {
  std::set<std::string> identifiers;
  std::optional<std::string> identifierSuffix;
  std::optional<MacBrowserMenuShortcut> shortcut;

  // Selected by identifier (or suffix), and by the shortcut too when there is one.
  bool identifierMatches(const MacBrowserAXItemSnapshot& snapshot) const;
  bool hasIdentifierSelection() const { return !identifiers.empty() || identifierSuffix.has_value(); }

  bool operator==(const MacBrowserMenuSelector&) const = default;
};

}  // namespace vemora
