#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ProcessLauncher.hpp"

namespace vemora::test {

// An outside program a test starts (an X server, a bus, a mock player, a window
// to act on), ended by its own id when the test is done and, should the test
// crash, by the kernel (see launchProcess).
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(std::vector<std::string> argv, LaunchOptions options = {})
      : pid_(launchProcess(std::move(argv), std::move(options))) {}
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Whether it still runs; an ended child is reaped here.
  bool alive() {
    if (!ended_) {
      int status = 0;
      pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
      ended_ = reaped != 0;
      if (reaped == pid_) status_ = status;
    }
    return !ended_;
  }

  // The wait status once it has ended, none if it has not within `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (alive()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // SIGTERM, then SIGKILL after two seconds; waits for the end.
  void stop() {
    if (!alive()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (alive()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ended_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_;
  bool ended_ = false;
  std::optional<int> status_;  // none while it runs, and when stop() had to kill it
};

}  // namespace vemora::test
