#pragma once

#include "MacHostCore/PlatformInterfaces/HostLockState.hpp"
#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// The lock gate: whether a command must be refused in this lock state. While the
// machine is locked or its state is unknown, commands that reach beyond pointer
// and keyboard input are refused; shut down, restart and sleep stay allowed while
// locked (not while unknown), and a subscription request that only unsubscribes
// always passes.
bool isBlockedByLockPolicy(const Vemora_V1_Envelope& envelope, HostLockState lockState);

inline constexpr const char* kBlockedWhileLockedMessage =
    "Command is blocked while the Mac is locked or lock state is unknown.";

}  // namespace vemora
