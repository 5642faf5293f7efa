#include "ImageDecoder/DecoderConfinement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

extern char** environ;

namespace vemora {
namespace {

// What `body` returns, run in a child process that then ends.
int inChild(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool refused(int result) { return result < 0 && errno == EPERM; }

// The decoder reads images that any web page can supply: once it has confined
// itself, what such an image might make it do reaches nothing beyond it.
TEST(DecoderConfinement, LeavesNoNetworkNoProgramsNoOtherProcessAndNoOtherDescriptor) {
  // As a descriptor of the host's would be; above the decoder's own, whose
  // numbers its limit keeps low, so that none of them takes this number.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int inherited = ::fcntl(opened, F_DUPFD_CLOEXEC, 100);
  ::close(opened);
  ASSERT_GE(inherited, 100);
  pid_t parent = ::getpid();
  int failures = inChild([&] {
    // Without a memory limit worth the name: the sanitizers' shadow memory
    // would exceed it (the decoder program is built without them).
    confineImageDecoder(std::uint64_t{1} << 60, parent);
    int failed = 0;
    if (!refused(::socket(AF_INET, SOCK_STREAM, 0))) failed |= 1;
    if (!refused(::socket(AF_UNIX, SOCK_STREAM, 0))) failed |= 2;
    int pair[2];
    if (!refused(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair))) failed |= 4;
    char program[] = "/bin/true";
    char* arguments[] = {program, nullptr};
    if (!refused(::execve(program, arguments, environ))) failed |= 8;
    if (!refused(::kill(parent, 0))) failed |= 16;
    if (::fcntl(inherited, F_GETFD) != -1) failed |= 32;
    if (::fcntl(STDERR_FILENO, F_GETFD) == -1) failed |= 64;
    return failed;
  });
  ::close(inherited);
  EXPECT_EQ(failures, 0);
  // The same steps unconfined succeed, so the refusals above are the filter's.
  EXPECT_EQ(inChild([] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              return fd >= 0 ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace vemora
