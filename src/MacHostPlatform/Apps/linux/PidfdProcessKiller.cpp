#include "MacHostPlatform/Apps/linux/PidfdProcessKiller.hpp"

#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ callers.
extern "C" {
#include <sys/pidfd.h>
}

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace vemora {

namespace {

// Whether the process runs as this user: both its real and its effective user are
// ours. (A user's own setuid program runs as another.)
bool runsAsThisUser(std::int32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    uid_t real = 0;
    uid_t effective = 0;
    return static_cast<bool>(ids >> real >> effective) && real == ::getuid() && effective == ::getuid();
  }
  return false;
}

}  // namespace

bool killProcessIfStillMeant(std::int32_t pid, const std::function<bool()>& stillTheProcessMeant) {
  if (pid <= 0) return false;
  int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{pidfd};
  // While the pidfd's process lives its pid is nobody else's, so what /proc says
  // now is about it; should it end meanwhile, the signal through the pidfd fails.
  if (!runsAsThisUser(pid) || !stillTheProcessMeant()) return false;
  return ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0;
}

}  // namespace vemora
