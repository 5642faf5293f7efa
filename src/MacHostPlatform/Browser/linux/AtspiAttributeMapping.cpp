/*
 * Turns AT-SPI answers into the attribute values the browser routes compare: a fixed table renames
 * a few roles, and a key binding's third field becomes a lowercase character plus a modifier mask.
 * split and keyCharacter exist only to serve menuShortcut.
 */
#include "MacHostPlatform/Browser/linux/AtspiAttributeMapping.hpp"

#include <map>
#include <vector>

#include "MacHostPlatform/Browser/CaseBlindText.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"

namespace vemora::AtspiAttributeMapping {

namespace {

// Empty parts are kept, so "a;;b" gives three parts and "" gives one empty part; menuShortcut's
// size check therefore counts separators, not non-empty fields.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    // With no separator left, substr with npos takes the rest of the text as the last part.
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Key names whose menu character is a punctuation mark.
std::string keyCharacter(std::string_view key) {
  static const std::map<std::string, std::string> punctuation{
      {"plus", "+"},  {"minus", "-"},       {"equal", "="},        {"period", "."},   {"comma", ","},
      {"slash", "/"}, {"bracketleft", "["}, {"bracketright", "]"}, {"semicolon", ";"}};
  // Lowercasing before the lookup lets "Plus" match; a name not in the table comes back
  // lowercased, so "T" gives "t" and "F4" gives "f4".
  std::string lower = lowercased(key);
  auto named = punctuation.find(lower);
  return named != punctuation.end() ? named->second : lower;
}

}  // namespace

std::string roleName(std::string_view atspiRoleName) {
  static const std::map<std::string_view, std::string_view> roles{{"push button", kAXButtonRole},
                                                                  {"menu item", kAXMenuItemRole},
                                                                  {"check menu item", kAXMenuItemRole},
                                                                  {"radio menu item", kAXMenuItemRole},
                                                                  {"document web", kAXWebAreaRole}};
  auto mapped = roles.find(atspiRoleName);
  // A role not in the table, such as "menu bar", passes through unchanged.
  return std::string(mapped != roles.end() ? mapped->second : atspiRoleName);
}

std::optional<MenuShortcut> menuShortcut(std::string_view keyBinding) {
  auto fields = split(keyBinding, ';');
  // A binding with only a mnemonic and a sequence, like "T;<Alt>F:T", has fewer than three fields
  // and so no shortcut.
  if (fields.size() < 3) return std::nullopt;
  std::string_view shortcut = fields[2];
  bool control = false;
  std::uint32_t modifiers = 0;
  // Each leading "<name>" group is one modifier, and unknown names are skipped. For example,
  // "<Control><Shift>t" sets control and bit 0, then leaves "t", giving {"t", 1}.
  while (!shortcut.empty() && shortcut.front() == '<') {
    std::size_t close = shortcut.find('>');
    // An unclosed '<' rejects the whole binding rather than taking it as the key.
    if (close == std::string_view::npos) return std::nullopt;
    std::string name = lowercased(shortcut.substr(1, close - 1));
    if (name == "control" || name == "ctrl" || name == "primary")
      control = true;
    else if (name == "shift")
      modifiers |= 1;
    else if (name == "alt" || name == "mod1")
      modifiers |= 2;
    else if (name == "super" || name == "meta")
      modifiers |= 4;
    shortcut.remove_prefix(close + 1);
  }
  // Modifiers with no key, or an empty third field, give no shortcut.
  if (shortcut.empty()) return std::nullopt;
  // Example: "<Alt>F4" has no Control, so the mask is 2|8 = 10 with character "f4".
  if (!control) modifiers |= 8;
  return MenuShortcut{keyCharacter(shortcut), modifiers};
}

}  // namespace vemora::AtspiAttributeMapping
