/*
 * Decides whether a menu-item snapshot fits a shortcut or a selector. A shortcut needs the
 * menu-item role and an exact modifier mask, then any one of its character, virtual key or glyph.
 * A selector picks an item by case-blind identifier or suffix, and narrows that with its shortcut
 * when it has one. Shortcut characters are lower-cased once, at construction, so matching
 * lower-cases only the item's side.
 */
#include "MacHostPlatform/Browser/MacBrowserMenuSelector.hpp"

#include <algorithm>

#include "MacHostPlatform/Browser/CaseBlindText.hpp"

namespace vemora {

namespace {
// Characters that differ only in case merge into one: {"T", "t"} becomes {"t"}.
std::set<std::string> lowercasedAll(const std::set<std::string>& texts) {
  std::set<std::string> result;
  for (const auto& text : texts) result.insert(lowercased(text));
  return result;
}
}  // namespace

MacBrowserMenuShortcut::MacBrowserMenuShortcut(std::set<std::string> characters, MacBrowserMenuModifiers modifiers,
                                               std::optional<std::int64_t> virtualKey,
                                               std::optional<std::int64_t> glyph)
    : characters(lowercasedAll(characters)), virtualKey(virtualKey), glyph(glyph), modifiers(modifiers) {}

bool MacBrowserMenuShortcut::matches(const MacBrowserAXItemSnapshot& snapshot) const {
  if (snapshot.role != kAXMenuItemRole) return false;
  // The mask is compared whole: an item whose mask is 1 (Shift) does not fit a shortcut that needs
  // 0 (command alone), and an item with no modifiers attribute never fits.
  if (snapshot.commandModifiers != modifiers.rawValue) return false;
  // The three keys are tried in order, and the first that agrees is enough.
  if (snapshot.commandChar && characters.count(lowercased(*snapshot.commandChar)) > 0) return true;
  // When the item has no virtual key, the empty optional compares unequal, so only an item that
  // reports the same key matches.
  if (virtualKey && snapshot.commandVirtualKey == virtualKey) return true;
  return glyph && snapshot.commandGlyph == glyph;
}

bool MacBrowserMenuSelector::identifierMatches(const MacBrowserAXItemSnapshot& snapshot) const {
  if (snapshot.role != kAXMenuItemRole || !snapshot.identifier) return false;
  const std::string& identifier = *snapshot.identifier;
  // Both tests ignore letter case: the suffix "newtab" selects the identifier "menuNewTab",
  // because "menunewtab" ends with "newtab".
  bool selected =
      std::any_of(identifiers.begin(), identifiers.end(),
                  [&](const std::string& candidate) { return equalsIgnoringCase(candidate, identifier); }) ||
      (identifierSuffix && lowercased(identifier).ends_with(lowercased(*identifierSuffix)));
  if (!selected) return false;
  // When a shortcut is present it must agree as well, so an item that fits by identifier but has a
  // different shortcut is rejected.
  return !shortcut || shortcut->matches(snapshot);
}

}  // namespace vemora
