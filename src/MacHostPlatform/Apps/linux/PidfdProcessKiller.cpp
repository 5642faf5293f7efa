#include "MacHostPlatform/Apps/linux/PidfdProcessKiller.hpp"

#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ callers.
extern "C" {
#include <sys/pidfd.h>
}

#include <csignal>

namespace vemora {

bool killProcessIfStillMeant(std::int32_t pid, const std::function<bool()>& stillTheProcessMeant) {
  if (pid <= 0) return false;
  int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{pidfd};
  if (!stillTheProcessMeant()) return false;
  return ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0;
}

}  // namespace vemora
