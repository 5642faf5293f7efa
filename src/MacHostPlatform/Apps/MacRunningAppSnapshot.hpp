#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "MacHostPlatform/Apps/FileURL.hpp"

namespace vemora {

// Texts of the form "bundle:<id>", "url:<path>" or "name:<display name>". Two
// catalog entries whose key sets share a key are the same application.
using AppIdentityKeys = std::set<std::string>;

// Only regular applications (ones a taskbar shows) enter the catalog.
enum class MacRunningAppActivationPolicy { regular, accessory, prohibited, unknown };

// One running application as seen at one moment. The bundle identifier is its
// desktop id and the bundle URL its desktop file, when one was matched.
struct MacRunningAppSnapshot {
  std::optional<std::string> bundleIdentifier;
  std::optional<FileURL> bundleURL;
  std::optional<std::string> localizedName;
  MacRunningAppActivationPolicy activationPolicy = MacRunningAppActivationPolicy::unknown;
  bool isFocused = false;
  bool isHidden = false;
  std::optional<std::int32_t> processIdentifier;

  bool operator==(const MacRunningAppSnapshot&) const = default;

  // "bundle:" and "url:" keys for what it has; "name:" only when it has neither.
  AppIdentityKeys identityKeys() const;
  // The localized name (even when empty), else the bundle file's name without its
  // extension, else the bundle identifier, else "".
  std::string displayName() const;
};

}  // namespace vemora
