#include "NonBlockingOutput.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// The shared description's descriptor, for the exit and signal handlers.
int sharedDescriptor = -1;

// Async-signal-safe: it runs in signal handlers.
void makeBlockingAgain() {
  int flags = ::fcntl(sharedDescriptor, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(sharedDescriptor, F_SETFL, flags & ~O_NONBLOCK);
}

void onEndingSignal(int number) {
  int saved = errno;
  makeBlockingAgain();
  // The handler was reset on entry (SA_RESETHAND): once this returns, the signal
  // ends the adapter as it would have without us.
  ::raise(number);
  errno = saved;
}

}  // namespace

int nonBlockingOutput(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || ::isatty(descriptor) == 1)) {
    std::string own = "/proc/self/fd/" + std::to_string(descriptor);
    int reopened = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reopened >= 0) return reopened;
  }
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return descriptor;
  sharedDescriptor = descriptor;
  std::atexit(makeBlockingAgain);
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    // One that we were started ignoring (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      ::sigaction(number, &action, nullptr);
    }
  }
  ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  return descriptor;
}
