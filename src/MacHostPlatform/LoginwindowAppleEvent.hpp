#pragma once

#include <string>

namespace vemora {

// The session requests that end or leave the session: each asks the user first
// unless it is one of the forced ones (reallyLogout, restart, shutdown).
enum class LoginwindowAppleEvent { logout, reallyLogout, showRestartDialog, restart, showShutdownDialog, shutdown };

// The case name, as messages write an event ("showShutdownDialog").
std::string caseName(LoginwindowAppleEvent event);

}  // namespace vemora
