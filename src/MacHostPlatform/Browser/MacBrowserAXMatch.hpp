#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MacHostPlatform/Browser/MacBrowserAXItemSnapshot.hpp"

namespace vemora {

// A found element: its attributes, where it was found, and by what kind of test.
struct MacBrowserAXMatch {
  enum class MatchKind { controlIdentifier, controlDOMIdentifier, controlSubrole, menuIdentifier, menuShortcut };

  MacBrowserAXItemSnapshot item;
  std::vector<std::int64_t> indexPath;      // the child index taken at each level from the search root
  std::vector<std::string> diagnosticPath;  // one label per level, root first
  MatchKind kind = MatchKind::controlIdentifier;

  // How the match is logged ("dom=back-button", "identifier=NewTab command char=t modifiers=0").
  std::string matchDescription() const;

  bool operator==(const MacBrowserAXMatch&) const = default;
};

}  // namespace vemora
