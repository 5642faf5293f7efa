#pragma once

#include <optional>
#include <string>

#include "MacHostPlatform/Apps/FileURL.hpp"

namespace vemora {

// One application the user keeps at hand (a favourite), as raw material for the
// catalog: it has a bundle identifier (a desktop id), or an application URL (a
// desktop file), or both. Both texts are trimmed and never empty when present.
struct DockAppCandidate {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> displayName;
  std::optional<FileURL> url;
  bool operator==(const DockAppCandidate&) const = default;
};

}  // namespace vemora
