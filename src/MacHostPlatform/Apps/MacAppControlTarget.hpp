#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "MacHostPlatform/Apps/FileURL.hpp"

namespace vemora {

// The key by which app control asks the workspace for a live application: the
// catalog entry's identifier and URL with what its running instance showed when
// the catalog was built.
struct MacAppControlTarget {
  std::string appID;
  std::optional<std::string> bundleIdentifier;
  std::optional<FileURL> bundleURL;
  std::optional<std::int32_t> processIdentifier;
  bool isFocused = false;
  bool isHidden = false;
  std::optional<FileURL> catalogURL;

  bool operator==(const MacAppControlTarget&) const = default;

  // One event-log text: "appID=...:bundleID=...:url=...:pid=...:focused=...:hidden=...",
  // "<nil>" standing for what is absent.
  std::string diagnostics() const;
};

}  // namespace vemora
