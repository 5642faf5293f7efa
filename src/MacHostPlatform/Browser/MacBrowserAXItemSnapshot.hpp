#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemora {

// The attributes of one element as read at one moment. Snapshots are shallow:
// `children` is never filled by the executor.
struct MacBrowserAXItemSnapshot {
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<std::string> identifier;
  std::optional<std::string> domIdentifier;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> help;
  bool isEnabled = true;  // an element that does not say counts as enabled
  std::optional<std::string> commandChar;
  std::optional<std::int64_t> commandVirtualKey;
  std::optional<std::int64_t> commandGlyph;
  std::optional<std::uint32_t> commandModifiers;
  std::vector<MacBrowserAXItemSnapshot> children;

  bool operator==(const MacBrowserAXItemSnapshot&) const = default;
};

// Role names the routes and the search test.
inline constexpr std::string_view kAXButtonRole = "AXButton";
inline constexpr std::string_view kAXMenuItemRole = "AXMenuItem";
inline constexpr std::string_view kAXWebAreaRole = "AXWebArea";

}  // namespace vemora
