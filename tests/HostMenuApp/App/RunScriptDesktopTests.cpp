// scripts/run.sh as a user runs it. `sudo scripts/run.sh` from a terminal of
// their desktop session starts the tray application as that user, with the
// environment their shell handed to sudo and in the folder they were in, which
// the apps the phone launches inherit; run as root with no session at all, it
// builds and stops for want of a display. The script runs from a copy of the
// repository whose package installation, daemons and build are stand-ins (the
// machine has its packages, its daemons are not a test's to start, and a Release
// build takes minutes): the build puts the tray application under test where
// the real one goes. The account that calls sudo is made for the test and
// removed after it, so the test runs as root only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using Process = test::HeadlessHostProcess;
using Stream = Process::Stream;
namespace fs = std::filesystem;

// An account of the machine's, allowed to run anything through sudo without a
// password, as the desktop's first user usually may (with one).
class SudoAccount {
 public:
  SudoAccount() : name_("vemora-run-" + std::to_string(::getpid())), sudoers_("/etc/sudoers.d/" + name_) {
    if (test::runCommand("useradd --create-home --user-group --shell /bin/bash " + name_ + " 2>&1").exitStatus != 0) {
      return;
    }
    std::ofstream(sudoers_) << name_ << " ALL=(ALL) NOPASSWD: ALL\n";
    fs::permissions(sudoers_, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
      home_ = entry->pw_dir;
    }
  }
  SudoAccount(const SudoAccount&) = delete;
  SudoAccount& operator=(const SudoAccount&) = delete;
  ~SudoAccount() {
    fs::remove(sudoers_);
    test::runCommand("userdel --remove --force " + name_ + " 2>&1");
  }

  bool made() const { return !home_.empty(); }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  const fs::path& home() const { return home_; }

  // A folder of the account's own in its home.
  fs::path folder(const std::string& name) const {
    const fs::path made = home_ / name;
    fs::create_directories(made);
    ::chown(made.c_str(), uid_, gid_);
    ::chmod(made.c_str(), 0700);
    return made;
  }

  // setpriv's arguments that run `line` as this user, in `folder`, with
  // `environment` alone.
  std::vector<std::string> command(const std::vector<std::string>& environment, const fs::path& folder,
                                   const std::vector<std::string>& line) const {
    std::vector<std::string> arguments = {"--reuid=" + std::to_string(uid_),
                                          "--regid=" + std::to_string(gid_),
                                          "--init-groups",
                                          "--",
                                          "/usr/bin/env",
                                          "-i",
                                          "-C",
                                          folder.string()};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.insert(arguments.end(), line.begin(), line.end());
    return arguments;
  }

 private:
  std::string name_;
  fs::path sudoers_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path home_;
};

// A copy of the repository's run command, beside stand-ins for the package
// installation and the daemons it starts, and a build that puts the tray
// application under test at build/release/tools/vemora-host.
class StandInRepository {
 public:
  StandInRepository() {
    ::chmod(folder_.path().c_str(), 0755);
    fs::create_directories(folder_.path() / "scripts");
    fs::copy_file(test::sourceDirectory() / "scripts/run.sh", runScript());
    write("scripts/setup.sh", "#!/bin/sh\n# The machine has its packages.\nexit 0\n");
    write("scripts/services.sh", "source " + (test::sourceDirectory() / "scripts/services.sh").string() +
                                     "\n# The machine's daemons are not the test's to start.\n"
                                     "start_system_bus() { :; }\navahi_daemon_running() { true; }\n");
    write("CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\nproject(stand_in NONE)\n"
          "add_custom_target(vemora-host\n"
          "  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools\n"
          "  COMMAND ${CMAKE_COMMAND} -E copy " VEMORA_TRAY_APP_PATH
          " ${CMAKE_BINARY_DIR}/tools/vemora-host)\n"
          "add_custom_target(vemora-now-playing-adapter)\nadd_custom_target(vemora-image-decoder)\n");
  }

  fs::path runScript() const { return folder_.path() / "scripts/run.sh"; }
  fs::path application() const { return folder_.path() / "build/release/tools/vemora-host"; }

 private:
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() / name) << text;
    ::chmod((folder_.path() / name).c_str(), 0755);
  }

  test::TemporaryDirectory folder_;
};

// The process running `program`, once one does.
std::optional<pid_t> processRunning(const fs::path& program) {
  std::optional<pid_t> found;
  test::eventually(
      [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
          std::error_code error;
          if (fs::read_symlink(entry.path() / "exe", error) == program) {
            found = static_cast<pid_t>(std::stol(entry.path().filename().string()));
          }
        }
        return found.has_value();
      },
      120s);
  return found;
}

std::vector<std::string> environmentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> variables;
  for (std::string variable; std::getline(file, variable, '\0');) variables.push_back(variable);
  std::sort(variables.begin(), variables.end());
  return variables;
}

uid_t ownerOf(pid_t pid) {
  struct stat status {};
  ::stat(("/proc/" + std::to_string(pid)).c_str(), &status);
  return status.st_uid;
}

TEST(RunScript, UnderSudoTheAppRunsAsTheCallerWithTheirSessionsEnvironmentInTheFolderTheyWereIn) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/sudo") || !fs::exists("/usr/sbin/useradd")) {
    GTEST_SKIP() << "needs root, sudo and useradd to make an account that calls sudo";
  }
  AppDesktop desktop({.tray = false});
  REQUIRE_APP_DESKTOP(desktop);
  SudoAccount account;
  ASSERT_TRUE(account.made());
  StandInRepository repository;
  const fs::path home = account.home();
  const fs::path workedIn = account.folder("projects");
  // A session as a desktop's login sets it up, and a shell's own PATH.
  const std::vector<std::string> session = {
      desktop.environment().front(),  // DISPLAY
      "HOME=" + home.string(),
      "USER=" + account.name(),
      "LOGNAME=" + account.name(),
      "SHELL=/bin/bash",
      "PATH=" + (home / ".local/bin").string() + ":/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      "TERM=xterm-256color",
      "XDG_RUNTIME_DIR=" + account.folder("runtime").string(),
      "XDG_DATA_DIRS=" + (home / ".local/share/flatpak/exports/share").string() + ":/usr/local/share:/usr/share",
      "XDG_CONFIG_HOME=" + (home / "settings").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_SESSION_ID=7",
      "XDG_SESSION_TYPE=x11",
      "XDG_SESSION_CLASS=user",
      "XDG_CURRENT_DESKTOP=Openbox",
      "DESKTOP_SESSION=openbox",
      "SSH_AUTH_SOCK=" + (home / ".ssh/agent.sock").string(),
      "PWD=" + workedIn.string(),
  };
  // The user's shell, in the folder they work in, runs the command.
  Process script("/usr/bin/setpriv",
                 account.command(session, workedIn, {"sudo", "-n", "--", repository.runScript().string()}));

  const std::optional<pid_t> app = processRunning(repository.application());
  ASSERT_TRUE(app.has_value()) << testing::PrintToString(script.lines(Stream::error));
  std::vector<std::string> expected = session;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(environmentOf(*app), expected);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*app) + "/cwd"), workedIn);
  EXPECT_EQ(ownerOf(*app), account.uid());

  // Up on the user's display; then the user's Ctrl-C, or a SIGTERM to sudo,
  // ends it in order.
  EXPECT_TRUE(test::eventually([&] { return desktop.windowTitled("Vemora").has_value(); }, 40s));
  script.signal(SIGTERM);
  const std::optional<int> status = script.waitForExit(40s);
  if (!status) ::kill(*app, SIGKILL);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// As a fresh machine's root runs it, with no session at all.
TEST(RunScript, AsRootWithoutASessionItBuildsAndSaysThatItHasNoDisplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run command installs packages as root";
  StandInRepository repository;
  Process script("/usr/bin/env", {"-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "/bin/bash",
                                  repository.runScript().string()});
  const std::optional<int> status = script.waitForExit(120s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  EXPECT_TRUE(fs::exists(repository.application())) << "nothing was built";
  const Process::Lines said = script.lines(Stream::error);
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "run.sh: no X display (DISPLAY is not set): the tray application needs it for its windows and "
                      "does not start."),
            said.end())
      << testing::PrintToString(said);
}

}  // namespace
}  // namespace vemora
