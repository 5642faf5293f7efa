#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemora {

// One running application as seen at one moment. It is never refreshed: every
// operation that acts on the process looks it up again. On this desktop the
// bundle identifier is the desktop entry's identifier ("firefox-esr.desktop") and
// the bundle URL the path of that entry.
struct MacBrowserRunningApplication {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundleURL;
  std::optional<std::string> localizedName;
  bool isActive = false;
  bool isHidden = false;
  std::optional<std::int32_t> processIdentifier;  // absent for a process without one

  bool operator==(const MacBrowserRunningApplication&) const = default;
};

}  // namespace vemora
