#pragma once

#include <cstdint>
#include <functional>

namespace vemora {

// Kills a process (SIGKILL) of this user without the risk of hitting another one
// that was given the same pid after it ended: the pid is pinned with a pidfd
// first, then the process must run as this user (real and effective) and
// `stillTheProcessMeant` is asked (the pidfd now refers to whichever process holds
// the pid), and only on its yes is the signal sent through the pidfd. Answers
// whether the signal was sent.
bool killProcessIfStillMeant(std::int32_t pid, const std::function<bool()>& stillTheProcessMeant);

}  // namespace vemora
