#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The two permissions the host needs: control of mouse and keyboard, and finding
// nearby devices. The raw value (the case name) is the kind's identity.
enum class PermissionKind {
  accessibility,
  localNetwork,
};

inline constexpr std::array<std::string_view, 2> permissionKindRawValues{"accessibility", "localNetwork"};
inline constexpr auto allPermissionKinds = allCasesOf<PermissionKind, 2>();

constexpr std::string_view rawValue(PermissionKind kind) {
  return permissionKindRawValues[static_cast<std::size_t>(kind)];
}

// Exactly one of the two raw values, letter case included; none otherwise.
inline std::optional<PermissionKind> permissionKind(std::string_view rawValue) {
  return caseWithRawValue<PermissionKind>(permissionKindRawValues, rawValue);
}

// The permission's name and what it is for, in the user's language, looked up
// anew on every call.
std::string title(PermissionKind kind);
std::string settingsDescription(PermissionKind kind);

}  // namespace vemora
