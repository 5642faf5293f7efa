/*
 * Turns each permission kind into text in the user's language by looking up one fixed L10n key per
 * case, with separate key sets for the name and the explanation.
 */
#include "HostMenuApp/Models/PermissionKind.hpp"

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

std::string title(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::accessibility:
      return L10n::string("permission_mouse_keyboard_name");
    case PermissionKind::localNetwork:
      return L10n::string("permission_nearby_devices_name");
  }
  // Reached only by a value outside the two cases, which gets an empty string.
  return {};
}

// The same texts as the bodies of the two permission screens.
std::string settingsDescription(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::accessibility:
      return L10n::string("onboarding_mouse_keyboard_body");
    case PermissionKind::localNetwork:
      return L10n::string("onboarding_nearby_devices_body");
  }
  return {};
}

}  // namespace vemora
