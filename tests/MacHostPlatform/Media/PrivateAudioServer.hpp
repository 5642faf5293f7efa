#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

// A PulseAudio server of the test's own, so that volume changes never meet
// another test's sink. Started without the session bus or a display, which a
// second server on the test desktop would otherwise contend for. Anyone who
// reaches its socket may use it, and its folder lets every user reach it (a
// program of ours the test runs as another user).
class PrivateAudioServer {
 public:
  explicit PrivateAudioServer(bool withNullSink) {
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::vector<std::string> argv = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--system=false",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--log-level=error",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket()};
    if (withNullSink) {
      argv.push_back("-L");
      argv.push_back("module-null-sink sink_name=vemora_test_null");
    }
    argv_ = std::move(argv);
    start();
  }

  bool ready() const { return ready_; }
  // Ends the server and starts a fresh one on the same socket, as a session
  // restarts its server.
  bool restart() {
    daemon_.reset();
    start();
    return ready_;
  }
  std::string server() const { return "unix:" + socket(); }
  CommandResult pactl(const std::string& arguments) const {
    return runCommand("pactl --server=" + server() + " " + arguments + " 2>/dev/null");
  }

 private:
  std::string socket() const { return (directory_.path() / "native").string(); }
  void start() {
    const auto& home = directory_.path().string();
    daemon_.emplace(argv_, LaunchOptions{.environment = std::vector<std::string>{
                                             "HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PATH=/usr/bin:/bin"}});
    ready_ = eventually([&] { return pactl("info").exitStatus == 0; });
  }

  TemporaryDirectory directory_;
  std::vector<std::string> argv_;
  std::optional<ChildProcess> daemon_;
  bool ready_ = false;
};

}  // namespace vemora::test
