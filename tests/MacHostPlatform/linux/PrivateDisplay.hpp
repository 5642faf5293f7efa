#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MacHostPlatform/Media/ChildProcess.hpp"
#include "support/RunCommand.hpp"

namespace vemora::test {

// An X display of the test's own (Xvfb, no TCP), optionally with openbox, for
// requests that would disturb every window of a shared display.
class PrivateDisplay {
 public:
  // `screen` as Xvfb takes it: width x height x depth. `options` go to Xvfb as
  // they are ("-extension", "XTEST" leaves that extension out).
  explicit PrivateDisplay(const std::string& screen = "640x480x24", const std::vector<std::string>& options = {}) {
    for (int number = 180; number < 240 && !server_; ++number) {
      std::string name = ":" + std::to_string(number);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      NumberReservation reservation(number);
      if (!reservation.held()) continue;
      std::vector<std::string> argv{"Xvfb", name, "-nolisten", "tcp", "-screen", "0", screen};
      argv.insert(argv.end(), options.begin(), options.end());
      auto server = std::make_unique<ChildProcess>(argv);
      bool answering = eventually([&] { return ask("xdpyinfo -display " + name) || exited(*server); });
      if (answering && !exited(*server)) {
        reservation_ = std::move(reservation);
        server_ = std::move(server);
        name_ = name;
      }
    }
  }

  bool answering() const { return server_ != nullptr; }
  const std::string& name() const { return name_; }

  bool startWindowManager() {
    std::vector<std::string> environment = {"DISPLAY=" + name_};
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, environment);
    return eventually([&] {
      return runCommand("xprop -display " + name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                 .output.find("window id") != std::string::npos;
    });
  }

  // Runs an X client on this display, ended with the display.
  void startClient(std::vector<std::string> argv) {
    clients_.push_back(std::make_unique<ChildProcess>(std::move(argv), std::vector<std::string>{"DISPLAY=" + name_}));
  }

 private:
  // A display number held by one test for the display's life: tests started at
  // once would otherwise each find the same number free, and one would take the
  // other's server for its own.
  class NumberReservation {
   public:
    NumberReservation() = default;
    explicit NumberReservation(int number)
        : fd_(::open(("/tmp/.vemora-test-display-" + std::to_string(number)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC,
                     0600)) {
      if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) release();
    }
    NumberReservation(NumberReservation&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    NumberReservation& operator=(NumberReservation&& other) noexcept {
      release();
      fd_ = std::exchange(other.fd_, -1);
      return *this;
    }
    ~NumberReservation() { release(); }
    bool held() const { return fd_ >= 0; }

   private:
    void release() {
      if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_ = -1;
  };

  static bool ask(const std::string& command) { return runCommand(command + " >/dev/null 2>&1").exitStatus == 0; }
  static bool exited(const ChildProcess& process) { return ::waitpid(process.pid(), nullptr, WNOHANG) != 0; }

  // First, so that it is let go after the server has ended.
  NumberReservation reservation_;
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace vemora::test
