#include "ImageDecoder/DecoderConfinement.hpp"

#include <linux/close_range.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vemora {

namespace {

[[noreturn]] void fail(const std::string& step, int error) {
  throw std::runtime_error(step + ": " + std::strerror(error));
}

using SeccompFilter = std::unique_ptr<void, decltype(&seccomp_release)>;

// Refused with EPERM: the network, other programs, other processes, and the
// kernel's submission rings, which would make such calls past this filter.
// Reading files stays, as Qt loads its image plugins and fonts.
constexpr int refusedCalls[] = {
    SCMP_SYS(socket),      SCMP_SYS(socketpair),     SCMP_SYS(connect),          SCMP_SYS(bind),
    SCMP_SYS(listen),      SCMP_SYS(accept),         SCMP_SYS(accept4),          SCMP_SYS(execve),
    SCMP_SYS(execveat),    SCMP_SYS(ptrace),         SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
    SCMP_SYS(kill),        SCMP_SYS(tkill),          SCMP_SYS(pidfd_open),       SCMP_SYS(pidfd_send_signal),
    SCMP_SYS(pidfd_getfd), SCMP_SYS(io_uring_setup),
};

void refuseReach() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges", errno);
  SeccompFilter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
  if (!filter) fail("seccomp", ENOMEM);
  for (int call : refusedCalls) {
    if (int error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0); error != 0) {
      fail("seccomp rule", -error);
    }
  }
  // abort() and raise() signal this process itself; no other.
  if (int error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                                   SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(::getpid())));
      error != 0) {
    fail("seccomp rule", -error);
  }
  if (int error = seccomp_load(filter.get()); error != 0) fail("seccomp", -error);
}

}  // namespace

void confineImageDecoder(std::uint64_t memoryBytes) {
  rlimit data{static_cast<rlim_t>(memoryBytes), static_cast<rlim_t>(memoryBytes)};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) fail("memory limit", errno);
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) fail("closing descriptors", errno);
  refuseReach();
}

}  // namespace vemora
