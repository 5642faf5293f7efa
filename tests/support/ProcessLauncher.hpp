#pragma once

// Every process a test starts (an X server, a bus, a mock service, the host under
// test, a shell command) is started here, and tied to the test process: when the
// test ends without ending it, crashed or killed, the kernel sends the child its
// death signal, so no Xvfb, bus or host outlives a failed run.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vemora::test {

// A user the child runs as: that uid and gid, no supplementary groups and so,
// started by root, no capabilities.
struct ProgramUser {
  uid_t uid;
  gid_t gid;
};

struct LaunchOptions {
  // Replaces the test's environment when given ("NAME=value" each).
  std::optional<std::vector<std::string>> environment{};
  // Descriptors of the test that the child gets: {the child's number, the test's descriptor}.
  std::vector<std::pair<int, int>> descriptors{};
  // A session and process group of its own, which the test can end as a whole.
  bool ownSession = false;
  // What the child gets when the test process ends before it: SIGTERM lets a
  // server remove its sockets and lock files; SIGKILL for what must not linger.
  int deathSignal = SIGTERM;
  // Both limits of open files, when given: a host short of descriptors.
  std::optional<rlim_t> openFileLimit{};
  // Whom the child runs as, when given (only root can say someone else).
  std::optional<ProgramUser> user{};
};

namespace detail {

// The kernel sends the parent-death signal when the thread that forked the child
// ends, not the process: a child forked on a test's own thread would be killed
// as soon as that thread returned. So every child is forked on this one thread,
// which is never joined and ends only with the process.
class ProcessLauncher {
 public:
  static ProcessLauncher& instance() {
    // Never destroyed: its thread must outlive every child, static destructors included.
    static ProcessLauncher* launcher = new ProcessLauncher;
    return *launcher;
  }

  // Runs `start` on the launcher's thread; its result or exception.
  pid_t run(std::function<pid_t()> start) {
    std::packaged_task<pid_t()> job(std::move(start));
    std::future<pid_t> started = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
    return started.get();
  }

 private:
  ProcessLauncher() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::packaged_task<pid_t()> job;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::packaged_task<pid_t()>> jobs_;
};

// The file `name` runs: itself when it names a path, otherwise the first
// executable of that name on the test's PATH.
inline std::optional<std::string> executablePath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

// In the child: errno, sent up `status`, tells the test why the program did not start.
[[noreturn]] inline void failStart(int status) {
  const int error = errno;
  [[maybe_unused]] ssize_t written = ::write(status, &error, sizeof error);
  ::_exit(127);
}

// The child's side, between fork and exec: system calls only, since another
// thread of the test may have held a lock (the allocator's, say) at the fork.
[[noreturn]] inline void becomeChild(const char* path, char* const* argv, char* const* envp,
                                     const LaunchOptions& options, pid_t test, int status) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Before the death signal: the kernel clears it when the credentials change.
  // The raw calls: this child has one thread, and glibc's wrappers would reach
  // for the threads the test had at the fork.
  if (options.user) {
    const ProgramUser& user = *options.user;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
        ::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) {
      failStart(status);
    }
  }
  if (::prctl(PR_SET_PDEATHSIG, options.deathSignal) != 0) failStart(status);
  // The test may have ended between the fork and the line above.
  if (::getppid() != test) ::_exit(127);
  if (options.ownSession && ::setsid() < 0) failStart(status);
  if (options.openFileLimit) {
    const rlimit limit{*options.openFileLimit, *options.openFileLimit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) failStart(status);
  }
  for (const auto& [number, descriptor] : options.descriptors) {
    // dup2 onto itself keeps close-on-exec set, so that flag is cleared instead.
    const int done = number == descriptor ? ::fcntl(descriptor, F_SETFD, 0) : ::dup2(descriptor, number);
    if (done < 0) failStart(status);
  }
  ::execve(path, argv, envp);
  failStart(status);
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// On the launcher's thread.
inline pid_t forkAndExec(std::vector<std::string>& argv, const LaunchOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  const std::optional<std::string> path = executablePath(argv[0]);
  if (!path) throw std::runtime_error("cannot start " + argv[0] + ": not found");
  std::vector<std::string> environment;
  if (options.environment) {
    environment = *options.environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(environment);
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) throw std::runtime_error("cannot start " + argv[0] + ": no pipe");
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(path->c_str(), args.data(), envp.data(), options, test, status[1]);
  ::close(status[1]);
  int error = 0;
  ssize_t count = 0;
  do {
    count = pid > 0 ? ::read(status[0], &error, sizeof error) : 0;
  } while (count < 0 && errno == EINTR);
  ::close(status[0]);
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0] + ": fork failed");
  if (count == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

}  // namespace detail

// Starts `argv` (its first word found on the PATH like a shell would) and
// returns its process id once it runs the program; throws std::runtime_error
// "cannot start <program>: <reason>" when it does not. The caller waits for it.
inline pid_t launchProcess(std::vector<std::string> argv, const LaunchOptions& options = {}) {
  // The launcher's thread is done with both before run() returns.
  return detail::ProcessLauncher::instance().run([&] { return detail::forkAndExec(argv, options); });
}

}  // namespace vemora::test
