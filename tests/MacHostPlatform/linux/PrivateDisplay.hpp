#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/RunCommand.hpp"

namespace vemora::test {

// An X display of the test's own (Xvfb, no TCP), optionally with openbox, for
// requests that would disturb every window of a shared display.
class PrivateDisplay {
 public:
  // `screen` as Xvfb takes it: width x height x depth. `options` go to Xvfb as
  // they are ("-extension", "XTEST" leaves that extension out). Xvfb picks a free
  // display number itself and says which once it answers, so tests starting
  // displays at once never take each other's. It never resets: by default the
  // server resets when its last client leaves (a probe, say) and drops the
  // connection of a client arriving meanwhile, such as the window manager.
  explicit PrivateDisplay(const std::string& screen = "640x480x24", const std::vector<std::string>& options = {}) {
    int announcement[2];
    if (::pipe2(announcement, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    argv.insert(argv.end(), options.begin(), options.end());
    std::unique_ptr<ChildProcess> server;
    try {
      server = std::make_unique<ChildProcess>(argv, LaunchOptions{.descriptors = {{3, announcement[1]}}});
    } catch (const std::runtime_error&) {
    }
    ::close(announcement[1]);
    std::string number;
    pollfd readable{announcement[0], POLLIN, 0};
    char c = 0;
    while (server && ::poll(&readable, 1, 15000) == 1 && ::read(announcement[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(announcement[0]);
    if (number.empty()) return;
    server_ = std::move(server);
    name_ = ":" + number;
  }

  // Ends the display's programs and then its server, as a server that goes away.
  void stop() {
    clients_.clear();
    windowManager_.reset();
    server_.reset();
  }

  bool answering() const { return server_ != nullptr; }
  const std::string& name() const { return name_; }

  bool startWindowManager() {
    std::vector<std::string> environment = {"DISPLAY=" + name_};
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                    LaunchOptions{.environment = environment});
    return eventually([&] {
      return runCommand("xprop -display " + name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                 .output.find("window id") != std::string::npos;
    });
  }

  // Runs an X client on this display, ended with the display.
  void startClient(std::vector<std::string> argv) {
    clients_.push_back(std::make_unique<ChildProcess>(
        std::move(argv), LaunchOptions{.environment = std::vector<std::string>{"DISPLAY=" + name_}}));
  }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace vemora::test
