#pragma once

#include <string>

namespace vemora {

// The application's view of one permission.
enum class PermissionState {
  // A check or a request is running.
  checking,
  allowed,
  // The user must grant it.
  actionRequired,
};

// In the user's language, looked up anew on every call.
std::string label(PermissionState state);

}  // namespace vemora
