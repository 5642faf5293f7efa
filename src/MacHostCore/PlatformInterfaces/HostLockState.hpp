#pragma once

namespace vemora {

// `unspecified`: the lock-state service has no definite answer.
enum class HostLockState { unspecified, unlocked, locked };

}  // namespace vemora
