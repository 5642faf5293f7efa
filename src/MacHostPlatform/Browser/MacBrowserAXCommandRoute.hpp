#pragma once

#include <cstddef>
#include <variant>

#include "MacHostPlatform/Browser/MacBrowserAXControlSelector.hpp"
#include "MacHostPlatform/Browser/MacBrowserMenuSelector.hpp"

namespace vemora {

// One way to reach a command's element: a control found from the application
// element, or an item of the application's menu bar. Compared and hashed as a
// whole, since the executor remembers found paths per route.
struct MacBrowserAXCommandRoute {
  std::variant<MacBrowserAXControlSelector, MacBrowserMenuSelector> selector;

  static MacBrowserAXCommandRoute control(MacBrowserAXControlSelector selector) { return {std::move(selector)}; }
  static MacBrowserAXCommandRoute menu(MacBrowserMenuSelector selector) { return {std::move(selector)}; }

  const MacBrowserAXControlSelector* controlSelector() const {
    return std::get_if<MacBrowserAXControlSelector>(&selector);
  }
  const MacBrowserMenuSelector* menuSelector() const { return std::get_if<MacBrowserMenuSelector>(&selector); }

  bool operator==(const MacBrowserAXCommandRoute&) const = default;
};

// Covers every field of the route and agrees with ==.
std::size_t hashValue(const MacBrowserAXCommandRoute& route);

}  // namespace vemora
