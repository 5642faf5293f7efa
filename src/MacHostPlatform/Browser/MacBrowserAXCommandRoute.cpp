/*
 * Hashes a command route over every field its equality compares, so that routes can key a hashed
 * container.
 */
#include "MacHostPlatform/Browser/MacBrowserAXCommandRoute.hpp"

#include <functional>
#include <string>

namespace vemora {

namespace {

void combine(std::size_t& seed, std::size_t value) {
  // Mixes a value into the seed along with an added constant and shifted copies of the seed, so
  // the result depends on the order in which values arrive.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineValue(std::size_t& seed, const T& value) {
  combine(seed, std::hash<T>{}(value));
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
  // The presence flag goes in first, so an absent value and a present one that hashes alike still
  // mix differently.
  combine(seed, value.has_value());
  if (value) combineValue(seed, *value);
}

}  // namespace

std::size_t hashValue(const MacBrowserAXCommandRoute& route) {
  // Starting from the variant index gives control routes and menu routes different starting seeds.
  std::size_t seed = route.selector.index();
  if (const auto* control = route.controlSelector()) {
    combine(seed, static_cast<std::size_t>(control->kind));
    combineValue(seed, control->value);
    return seed;
  }
  const MacBrowserMenuSelector& menu = *route.menuSelector();
  for (const auto& identifier : menu.identifiers) combineValue(seed, identifier);
  combineOptional(seed, menu.identifierSuffix);
  combine(seed, menu.shortcut.has_value());
  if (menu.shortcut) {
    for (const auto& character : menu.shortcut->characters) combineValue(seed, character);
    combineOptional(seed, menu.shortcut->virtualKey);
    combineOptional(seed, menu.shortcut->glyph);
    combineValue(seed, menu.shortcut->modifiers.rawValue);
  }
  return seed;
}

}  // namespace vemora
