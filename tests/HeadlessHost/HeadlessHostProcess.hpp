#pragma once

// The headless host run as a child process, its standard output and standard
// error collected line by line.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessLauncher.hpp"

namespace vemora::test {

class HeadlessHostProcess {
 public:
  enum class Stream { output, error };
  using Lines = std::vector<std::string>;

  // Starts `executable` with `arguments`, in this process's environment less
  // WENDREL_HOST_STATE_DIR, which would override a --state-dir argument. Each entry
  // of `environment` sets a variable ("NAME=value") or removes it ("NAME"). With
  // `openFileLimit`, the host may open no more files than that; with `user`, it
  // runs as that user.
  HeadlessHostProcess(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {},
                      std::optional<rlim_t> openFileLimit = std::nullopt,
                      std::optional<ProgramUser> user = std::nullopt) {
    std::array<int, 2> output{};
    std::array<int, 2> error{};
    if (::pipe2(output.data(), O_CLOEXEC) != 0 || ::pipe2(error.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> argumentTexts{executable};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> replaced{"WENDREL_HOST_STATE_DIR"};
    for (const std::string& change : environment) replaced.push_back(change.substr(0, change.find('=')));
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      std::string_view name = text.substr(0, text.find('='));
      if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) environmentTexts.emplace_back(text);
    }
    for (const std::string& change : environment) {
      if (change.find('=') != std::string::npos) environmentTexts.push_back(change);
    }
    try {
      // The host under test may hold keys down on a display: it never outlives the test.
      pid_ = launchProcess(std::move(argumentTexts),
                           {.environment = std::move(environmentTexts),
                            .descriptors = {{STDOUT_FILENO, output[1]}, {STDERR_FILENO, error[1]}},
                            .deathSignal = SIGKILL,
                            .openFileLimit = openFileLimit,
                            .user = user});
    } catch (const std::runtime_error&) {
      for (int end : {output[0], output[1], error[0], error[1]}) ::close(end);
      throw;
    }
    ::close(output[1]);
    ::close(error[1]);
    readers_.emplace_back([this, fd = output[0]] { collect(fd, outputLines_, ""); });
    readers_.emplace_back([this, fd = error[0]] { collect(fd, errorLines_, "[headless host] "); });
  }

  ~HeadlessHostProcess() {
    if (!exitStatus_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (auto& reader : readers_) reader.join();
  }

  HeadlessHostProcess(const HeadlessHostProcess&) = delete;
  HeadlessHostProcess& operator=(const HeadlessHostProcess&) = delete;

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  // The (skip + 1)-th line of `stream` for which `matches` holds, once it has
  // been written; none if it is not within `timeout`.
  std::optional<std::string> waitForLine(Stream stream, const std::function<bool(const std::string&)>& matches,
                                         std::size_t skip = 0,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const std::string& line : linesOf(stream)) {
        if (matches(line) && seen++ == skip) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  Lines lines(Stream stream) {
    std::lock_guard lock(mutex_);
    return linesOf(stream);
  }

  // Once the process, and whatever it left holding its output, have closed both
  // streams, so that `lines` holds all they wrote: the last lines of a process
  // that has just ended may still be on their way. False if not within `timeout`.
  bool waitForEndOfOutput(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closedStreams_ == readers_.size(); });
  }

  // Once `waitForExit` has seen the process end: the largest resident memory of
  // it and of every process it started and reaped, in megabytes.
  long peakMegabytesWithChildren() const { return usage_.ru_maxrss / 1024; }

  // The wait status once the process has ended, none if it has not within `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) return exitStatus_ = status;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  Lines& linesOf(Stream stream) { return stream == Stream::output ? outputLines_ : errorLines_; }

  // Reads until the child closes its end. Standard error is echoed into the test's
  // log; standard output carries the pairing URL, so it is not.
  void collect(int fd, Lines& lines, const char* echoPrefix) {
    std::string pending;
    std::array<char, 4096> buffer{};
    for (;;) {
      ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(count));
      for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (echoPrefix[0] != '\0') std::cerr << echoPrefix << line << '\n';
        std::lock_guard lock(mutex_);
        lines.push_back(std::move(line));
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++closedStreams_;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  rusage usage_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines outputLines_;
  Lines errorLines_;
  std::size_t closedStreams_ = 0;
  std::vector<std::thread> readers_;
};

// How many descriptors process `pid` holds; 0 when that cannot be read.
inline std::size_t openDescriptors(pid_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

}  // namespace vemora::test
