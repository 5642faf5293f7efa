/*
 * Matches application identifiers to supported browsers without regard to letter case, and keeps
 * the built-in browser list that callers search in order.
 */
#include "MacHostPlatform/Browser/MacBrowserProvider.hpp"

#include <algorithm>

#include "MacHostPlatform/Browser/CaseBlindText.hpp"

namespace vemora {

// "COM.EXAMPLE.APP" matches a provider that lists "com.example.app"; a provider with no
// identifiers matches nothing.
bool MacBrowserProvider::matches(std::string_view bundleIdentifier) const {
  return std::any_of(bundleIdentifiers.begin(), bundleIdentifiers.end(),
                     [&](const std::string& identifier) { return equalsIgnoringCase(identifier, bundleIdentifier); });
}

const std::vector<MacBrowserProvider>& MacBrowserProvider::defaultProviders() {
  using Kind = MacBrowserProviderKind;
  // The list is built once, on the first call, and the returned reference stays valid for the rest
  // of the program.
  static const std::vector<MacBrowserProvider> providers{
      {"Safari", {"com.apple.Safari"}, Kind::safari},
      {"Chrome", {"com.google.Chrome"}, Kind::chromium},
      {"Edge", {"com.microsoft.edgemac"}, Kind::chromium},
      {"Firefox", {"org.mozilla.firefox"}, Kind::firefox},
      {"Brave", {"com.brave.Browser"}, Kind::chromium},
      {"Opera Stable", {"com.operasoftware.Opera"}, Kind::chromium},
  };
  return providers;
}

}  // namespace vemora
