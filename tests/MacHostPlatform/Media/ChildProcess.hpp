#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vemora::test {

// An outside program a test starts (an audio server, a bus, a mock player),
// ended by its own id when the test is done.
class ChildProcess {
 public:
  // `environment` replaces the test's environment when given ("NAME=value").
  // `descriptorThree`, when given, is the program's descriptor 3 (where Xvfb's
  // -displayfd 3 announces its display, say).
  explicit ChildProcess(std::vector<std::string> argv, std::optional<std::vector<std::string>> environment = {},
                        int descriptorThree = -1) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment) {
      for (auto& entry : *environment) env.push_back(entry.data());
      env.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (descriptorThree >= 0) ::posix_spawn_file_actions_adddup2(&actions, descriptorThree, 3);
    const int spawned =
        ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environment ? env.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // SIGTERM, then SIGKILL after two seconds; waits for the end.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Polls `condition` until it holds or `timeout` passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vemora::test
