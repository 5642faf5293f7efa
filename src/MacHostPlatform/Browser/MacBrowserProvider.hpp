#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// Which family of element routes applies to a browser.
enum class MacBrowserProviderKind { safari, firefox, chromium };

// One supported browser: its display name, the application identifiers that
// belong to it, and its route family.
struct MacBrowserProvider {
  std::string name;
  std::set<std::string> bundleIdentifiers;
  MacBrowserProviderKind kind = MacBrowserProviderKind::safari;

  // True when one of the identifiers equals `bundleIdentifier`, letter case aside.
  bool matches(std::string_view bundleIdentifier) const;

  bool operator==(const MacBrowserProvider&) const = default;

  // The six browsers of the original platform, in the order that breaks ties.
  static const std::vector<MacBrowserProvider>& defaultProviders();
};

}  // namespace vemora
