#pragma once

#include <string>

#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"

namespace vemora {

// Describes a control in the browser's window tree.
struct MacBrowserAXControlSelector {
  enum class Kind { identifier, domIdentifier, subrole };

  Kind kind = Kind::identifier;
  std::string value;

  // Matching ignores letter case; equality of selectors does not.
  bool matches(const MacBrowserAXItemSnapshot& snapshot) const;

  bool operator==(const MacBrowserAXControlSelector&) const = default;
};

}  // namespace vemora
