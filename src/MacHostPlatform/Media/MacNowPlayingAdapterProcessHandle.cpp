/*
 * Spawns the adapter with its standard output and standard error on two close-on-exec pipes, hands
 * their read ends to asio descriptors, and reaps the child by polling waitpid without blocking.
 * exitStatus and terminate both poll through reapNow, which caches the status so the pid is reaped
 * once. The destructor kills and waits only when neither has reaped it.
 */
#include "MacHostPlatform/Media/MacNowPlayingAdapterProcessHandle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "Base/Async/SleepFor.hpp"
#include "MacHostPlatform/SpawnSettings.hpp"

extern char** environ;

namespace vemora {

namespace {

constexpr auto terminationGrace = std::chrono::seconds(2);
// terminate polls about a hundred times (2 s at 20 ms each) before it sends SIGKILL.
constexpr auto exitPollInterval = std::chrono::milliseconds(20);

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the copies the spawn's dup2 actions
    // make on descriptors 1 and 2, which do not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read = fds[0];
    write = fds[1];
  }
  // Closes whatever was not released, always including both write ends. After the spawn only the
  // child holds them, so the parent's reads see end of file once the child exits.
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int releaseRead() { return std::exchange(read, -1); }
};

}  // namespace

MacNowPlayingAdapterProcessHandle::MacNowPlayingAdapterProcessHandle(asio::any_io_executor executor,
                                                                     const MacNowPlayingAdapterCommand& command)
    : stdout_(executor), stderr_(executor) {
  Pipe output;
  Pipe errors;
  SpawnSettings settings;
  posix_spawn_file_actions_adddup2(&settings.actions, output.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&settings.actions, errors.write, STDERR_FILENO);
  settings.closeTheRest();

  std::vector<std::string> argv = {command.executable.string()};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> pointers = SpawnSettings::argumentVector(argv);

  // argv.front() is the program path, used as given, because posix_spawn does not search PATH.
  int error =
      ::posix_spawn(&pid_, argv.front().c_str(), &settings.actions, &settings.attributes, pointers.data(), environ);
  if (error != 0) {
    pid_ = -1;
    throw std::system_error(error, std::generic_category(), "Cannot start " + argv.front());
  }
  // Released only after a successful spawn; when the spawn fails, both pipes close in full as the
  // constructor throws.
  stdout_.assign(output.releaseRead());
  stderr_.assign(errors.releaseRead());
}

MacNowPlayingAdapterProcessHandle::~MacNowPlayingAdapterProcessHandle() {
  closeReadHandles();
  if (pid_ > 0 && !status_) {
    // Only when the executor stopped before the process was reaped; a killed
    // process ends at once.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Non-blocking: false while the child still runs, true once a status is known. After that the
// cached status is used, and waitpid is never called again for this pid.
bool MacNowPlayingAdapterProcessHandle::reapNow() {
  if (status_) return true;
  int raw = 0;
  pid_t result = ::waitpid(pid_, &raw, WNOHANG);
  if (result == 0) return false;
  if (result < 0) {
    // Reaped by someone else: nothing more can be learnt about it.
    status_ = -1;
  } else {
    // A normal exit gives its exit code and a death by signal the signal number, e.g. 0 for a
    // clean exit and 15 after SIGTERM.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
  }
  return true;
}

asio::awaitable<std::optional<int>> MacNowPlayingAdapterProcessHandle::exitStatus(TaskHandle handle) {
  // Polled: the process has closed its output by now, so it is ending anyway.
  while (!reapNow()) {
    // A cancelled sleep returns none with the process not yet reaped, and terminate or the
    // destructor reaps it later.
    bool slept = co_await sleepFor(exitPollInterval, handle);
    if (!slept) co_return std::nullopt;
  }
  co_return status_;
}

asio::awaitable<void> MacNowPlayingAdapterProcessHandle::terminate() {
  if (reapNow()) co_return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + terminationGrace;
  bool killed = false;
  while (!reapNow()) {
    // SIGKILL is sent once, and polling goes on until the exit is reported.
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    // A default TaskHandle keeps this wait from being cancelled; its result is ignored.
    co_await sleepFor(exitPollInterval, TaskHandle());
  }
}

// Pending reads complete with operation_aborted, which readSnapshots treats as the end of output.
void MacNowPlayingAdapterProcessHandle::cancelReads() {
  std::error_code ignored;
  stdout_.cancel(ignored);
  stderr_.cancel(ignored);
}

void MacNowPlayingAdapterProcessHandle::closeReadHandles() {
  std::error_code ignored;
  if (stdout_.is_open()) stdout_.close(ignored);
  if (stderr_.is_open()) stderr_.close(ignored);
}

}  // namespace vemora
