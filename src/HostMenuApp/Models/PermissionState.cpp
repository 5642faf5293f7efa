/*
 * Maps each permission state to a short label in the user's language through one fixed L10n key
 * per case; any other value gets an empty string.
 */
#include "HostMenuApp/Models/PermissionState.hpp"

#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

std::string label(PermissionState state) {
  switch (state) {
    case PermissionState::checking:
      return L10n::string("common_checking_progress");
    case PermissionState::allowed:
      return L10n::string("common_ready");
    case PermissionState::actionRequired:
      return L10n::string("common_needs_setup");
  }
  return {};
}

}  // namespace vemora
