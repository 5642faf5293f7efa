#pragma once

#include <string>

#include "MacHostCore/PlatformInterfaces/HostBrowserTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostInputTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostLockState.hpp"
#include "MacHostCore/PlatformInterfaces/HostMediaTypes.hpp"
#include "MacHostCore/PlatformInterfaces/HostSystemAction.hpp"

namespace vemora {

// The text form of the host's action and state values, as recordings and logs
// write them: the case name ("double" for HostButtonAction::double_), a modifier
// set as its raw value in decimal, and a volume setting as "setVolume(40)".
std::string description(HostMouseButton value);
std::string description(HostButtonAction value);
std::string description(HostKeyAction value);
std::string description(HostKeyModifiers value);
std::string description(const HostMediaAction& value);
std::string description(HostSystemAction value);
std::string description(HostLockState value);
std::string description(HostBrowserAction value);
std::string description(HostBrowserFailureReason value);

}  // namespace vemora
