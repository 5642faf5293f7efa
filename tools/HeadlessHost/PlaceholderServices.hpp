#pragma once

#include <functional>
#include <string>

#include "MacHostCore/PlatformInterfaces/HostPlatformServices.hpp"

namespace vemora {

// Services that act on nothing: each call is written as one line
// ("placeholder.input.moveMouse(3,-4)") to `log`, which also becomes the bundle's
// diagnostics sink. What the phone types never reaches a line: text input and
// clipboard text are logged by their length only, key events without their key.
//
// The clipboard keeps its text in memory; the app catalog is empty, so every app
// it is asked about is not found; media has neither volume nor session; the lock
// state is always unlocked.
HostPlatformServices placeholderServices(std::function<void(const std::string&)> log);

}  // namespace vemora
