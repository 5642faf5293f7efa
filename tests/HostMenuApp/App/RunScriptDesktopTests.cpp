// scripts/run.sh as a user runs it. `sudo scripts/run.sh` from a terminal of
// their desktop session builds in their checkout as them, with their umask, and
// starts the tray application as that user, with the environment their shell
// handed to sudo and the variables given on sudo's command line, in the folder
// they were in, which the apps the phone launches inherit; run as root with no
// session at all (not even a PATH), it builds and stops for want of a display.
// Where a machine runs no system bus or avahi-daemon, the script starts both and
// keeps what it needs in a folder of its own, never at a name in /tmp that
// another user could have taken; the avahi-daemon runs as the system runs it (its
// own user, in its chroot) and is started only where none answers on the system
// bus and none runs elsewhere (a zombie does not run). Where the session has no
// session bus, the application runs on one started for the run, and no bus is
// left behind. What the session lacks is said in exact lines, with outside
// values escaped.
//
// The script runs from a copy of the repository whose package installation and
// build are stand-ins (the machine has its packages, and a Release build takes
// minutes): the build puts the program under test where the tray application
// goes. Its daemons are left alone, except on a machine of the test's own: its
// own process ids, network (loopback alone) and /run. The account that calls
// sudo is made for the test and removed after it, so those tests run as root
// only.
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
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessHost/HeadlessHostProcess.hpp"
#include "support/AnotherUser.hpp"
#include "support/PlainLine.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"
// Last: X11's macros (None, Bool, Status) break the headers above.
#include "HostMenuApp/App/AppDesktop.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AppDesktop;
using test::shellQuoted;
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

  // Gives `path` and everything in it to the account.
  void own(const fs::path& path) const {
    ::lchown(path.c_str(), uid_, gid_);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
      ::lchown(entry.path().c_str(), uid_, gid_);
    }
  }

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

struct StandIn {
  // What the build puts at build/release/tools/vemora-host.
  fs::path application = VEMORA_TRAY_APP_PATH;
  // The real services.sh, which starts the machine's daemons where none runs: only
  // on a machine of the test's own (runOnOwnMachine). Otherwise starting them does
  // nothing.
  bool machineServices = false;
  // Shell commands the build runs too, as whom the build runs as: they record
  // what the world looks like at that moment.
  std::string buildProbe = ":";
};

// A copy of the repository's run command, beside a stand-in for the package
// installation and a build that puts the program under test at
// build/release/tools/vemora-host.
class StandInRepository {
 public:
  explicit StandInRepository(const StandIn& standIn = {}) {
    ::chmod(folder_.path().c_str(), 0755);
    fs::create_directories(folder_.path() / "scripts");
    fs::copy_file(test::sourceDirectory() / "scripts/run.sh", runScript());
    write("scripts/setup.sh", "#!/bin/sh\n# The machine has its packages.\nexit 0\n");
    const std::string services = "source " + (test::sourceDirectory() / "scripts/services.sh").string() + "\n";
    write("scripts/services.sh", standIn.machineServices
                                     ? services
                                     : services +
                                           "# The machine's daemons are not the test's to start.\n"
                                           "start_system_bus() { :; }\nstart_avahi_daemon() { :; }\n");
    // Where the build, which may run as another user, can read it.
    fs::copy_file(standIn.application, folder_.path() / "application");
    write("probe.sh", standIn.buildProbe + "\n");
    write("CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\nproject(stand_in NONE)\n"
          "add_custom_target(vemora-host\n"
          "  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools\n"
          "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/application ${CMAKE_BINARY_DIR}/tools/vemora-host\n"
          "  COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/probe.sh)\n"
          "add_custom_target(vemora-now-playing-adapter)\nadd_custom_target(vemora-image-decoder)\n");
  }

  const fs::path& folder() const { return folder_.path(); }
  fs::path runScript() const { return folder_.path() / "scripts/run.sh"; }
  fs::path buildFolder() const { return folder_.path() / "build/release"; }
  fs::path application() const { return buildFolder() / "tools/vemora-host"; }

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

// A line of /proc/<pid>/status, without its name ("Umask" gives "0002").
std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return {};
}

// A child of `parent` running `name`.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(id));
    if (statusField(pid, "PPid") == std::to_string(parent) && statusField(pid, "Name") == name) return pid;
  }
  return std::nullopt;
}

// A process with an argument that holds `text`.
std::optional<pid_t> processWithArgument(const std::string& text) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline");
    for (std::string argument; std::getline(file, argument, '\0');) {
      if (argument.find(text) != std::string::npos) return static_cast<pid_t>(std::stol(id));
    }
  }
  return std::nullopt;
}

std::vector<std::string> environmentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> variables;
  for (std::string variable; std::getline(file, variable, '\0');) variables.push_back(variable);
  std::sort(variables.begin(), variables.end());
  return variables;
}

uid_t ownerOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_uid;
}

bool says(const Process::Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

const std::string noDisplayLine =
    "run.sh: no X display (DISPLAY is not set): the tray application needs it for its windows and does not start.";

TEST(RunScript, UnderSudoTheBuildAndTheAppAreTheCallersWithTheirUmaskTheirSessionAndWhatTheyGaveSudo) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/sudo") || !fs::exists("/usr/sbin/useradd")) {
    GTEST_SKIP() << "needs root, sudo and useradd to make an account that calls sudo";
  }
  AppDesktop desktop({.tray = false});
  REQUIRE_APP_DESKTOP(desktop);
  SudoAccount account;
  ASSERT_TRUE(account.made());
  // The checkout is the user's.
  StandInRepository repository;
  account.own(repository.folder());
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
      "WENDREL_HOST_DRY_RUN=0",
      "PWD=" + workedIn.string(),
  };
  // The user's shell, with umask 002, in the folder they work in, runs the
  // command with a variable for it on sudo's command line, after an option with
  // its value, and one of the script's own that reaches it through `env`.
  const std::string line =
      "umask 0002; sudo -n -u root WENDREL_HOST_DRY_RUN=1 'GREETING=from the sudo line' -- env "
      "WENDREL_HOST_USER_DEFAULTS_SUITE=run-test " +
      shellQuoted(repository.runScript().string()) + "; exit $?";
  Process shell("/usr/bin/setpriv", account.command(session, workedIn, {"/bin/bash", "-c", line}));

  const std::optional<pid_t> app = processRunning(repository.application());
  ASSERT_TRUE(app.has_value()) << testing::PrintToString(shell.lines(Stream::error));
  // The session has no session bus: the app runs on one the script started for
  // the run, as the user. (No assertion stops the test before the app is ended.)
  std::vector<std::string> environment = environmentOf(*app);
  const auto bus = std::find_if(environment.begin(), environment.end(), [](const std::string& variable) {
    return variable.starts_with("DBUS_SESSION_BUS_ADDRESS=unix:path=");
  });
  EXPECT_NE(bus, environment.end()) << testing::PrintToString(environment);
  fs::path busFolder;
  if (bus != environment.end()) {
    busFolder = fs::path(bus->substr(bus->find('/'), bus->find(',') - bus->find('/'))).parent_path();
    const std::optional<pid_t> busDaemon = processWithArgument(busFolder);
    EXPECT_TRUE(busDaemon.has_value()) << *bus;
    if (busDaemon) {
      EXPECT_EQ(ownerOf("/proc/" + std::to_string(*busDaemon)), account.uid());
    }
    environment.erase(bus);
  }
  std::vector<std::string> expected = session;
  std::erase(expected, "WENDREL_HOST_DRY_RUN=0");
  // Besides what the shell itself hands a command it runs.
  expected.insert(expected.end(), {"SHLVL=1", "_=/usr/bin/sudo", "WENDREL_HOST_DRY_RUN=1",
                                   "GREETING=from the sudo line", "WENDREL_HOST_USER_DEFAULTS_SUITE=run-test"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(environment, expected);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*app) + "/cwd"), workedIn);
  EXPECT_EQ(ownerOf("/proc/" + std::to_string(*app)), account.uid());
  EXPECT_EQ(statusField(*app, "Umask"), "0002");
  // Built by the user, with their umask: their next build there needs no root.
  for (const fs::path& built :
       {repository.buildFolder(), repository.buildFolder() / "CMakeCache.txt", repository.application()}) {
    EXPECT_EQ(ownerOf(built), account.uid()) << built;
  }
  EXPECT_EQ(test::permissionBits(repository.buildFolder() / "CMakeCache.txt"), 0664u);

  // Up on the user's display; then the user's Ctrl-C, or a SIGTERM to sudo,
  // ends it in order.
  EXPECT_TRUE(test::eventually([&] { return desktop.windowTitled("Vemora").has_value(); }, 40s));
  const std::optional<pid_t> sudo = childNamed(shell.pid(), "sudo");
  ASSERT_TRUE(sudo.has_value());
  ::kill(*sudo, SIGTERM);
  const std::optional<int> status = shell.waitForExit(40s);
  if (!status) ::kill(*app, SIGKILL);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
  if (!busFolder.empty()) {
    EXPECT_FALSE(processWithArgument(busFolder).has_value()) << "the run's session bus outlived it";
    EXPECT_FALSE(fs::exists(busFolder));
  }
}

// What an earlier run that built as root left is not built in as root again:
// the user is told how to make the build theirs.
TEST(RunScript, UnderSudoABuildFolderOfRootsIsNamedAndNothingIsBuilt) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/sudo") || !fs::exists("/usr/sbin/useradd")) {
    GTEST_SKIP() << "needs root, sudo and useradd to make an account that calls sudo";
  }
  SudoAccount account;
  ASSERT_TRUE(account.made());
  StandInRepository repository;
  account.own(repository.folder());
  fs::create_directories(repository.buildFolder());
  ::chown(repository.buildFolder().c_str(), 0, 0);
  Process script("/usr/bin/setpriv",
                 account.command({"HOME=" + account.home().string(), "PATH=/usr/bin:/bin"}, account.home(),
                                 {"sudo", "-n", "--", repository.runScript().string()}));
  const std::optional<int> status = script.waitForExit(120s);
  EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status.value_or(-1);
  EXPECT_TRUE(says(script.lines(Stream::error),
                   "run.sh: the build runs as " + account.name() + ", who cannot write " +
                       repository.buildFolder().string() +
                       ": remove what an earlier run built as root (sudo rm -rf build/release), or run from a "
                       "checkout of their own."))
      << testing::PrintToString(script.lines(Stream::error));
  EXPECT_TRUE(fs::is_empty(repository.buildFolder()));
}

// As a fresh machine's root runs it, with no session at all, down to no PATH.
TEST(RunScript, AsRootWithoutASessionItBuildsAndSaysThatItHasNoDisplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run command installs packages as root";
  for (const std::vector<std::string>& environment : std::vector<std::vector<std::string>>{
           {"HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
           {},
       }) {
    SCOPED_TRACE(testing::PrintToString(environment));
    StandInRepository repository;
    std::vector<std::string> arguments = {"-i"};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.insert(arguments.end(), {"/bin/bash", repository.runScript().string()});
    Process script("/usr/bin/env", arguments);
    const std::optional<int> status = script.waitForExit(120s);
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status.value_or(-1);
    EXPECT_TRUE(fs::exists(repository.application())) << "nothing was built";
    EXPECT_TRUE(says(script.lines(Stream::error), noDisplayLine))
        << testing::PrintToString(script.lines(Stream::error));
  }
}

// Runs the script as root with HOME, PATH and TMPDIR (`temporary`) alone, on a
// machine of the test's own: its own process ids (no daemon of the real
// machine's is seen, and all end with the script), its own network with
// loopback alone (a daemon started there reaches nothing) and its own /run (the
// daemons' sockets and pid files). /tmp is the machine's. `before` runs there
// first. The daemons the script starts are the real ones, each noted by name
// in the repository's file "started" as it starts; the files in /run once the
// script has ended are listed in "left in run", and the processes still running
// then, as `ps -e -o pid,user,args` shows them, in "left running". The buses the test itself was
// given (the suite's private system bus, where its own avahi-daemon answers)
// are reachable by path from there, so `before` is not told of them: a stand-in
// started there would otherwise take that bus's names.
std::unique_ptr<Process> runOnOwnMachine(const StandInRepository& repository, const std::string& before,
                                         const fs::path& temporary) {
  const fs::path noting = repository.folder() / "noting";
  fs::create_directory(noting);
  for (const fs::path daemon : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon"}) {
    std::ofstream(noting / daemon.filename())
        << "#!/bin/sh\necho " << daemon.filename().string() << " >>"
        << shellQuoted((repository.folder() / "started").string()) << "\nexec " << daemon.string() << " \"$@\"\n";
    fs::permissions(noting / daemon.filename(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  const std::string command =
      "unset DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS && mount -t tmpfs -o mode=0755 tmpfs /run && " + before +
      " && /usr/bin/env -i HOME=/root " + shellQuoted("PATH=" + noting.string() + ":/usr/sbin:/usr/bin:/sbin:/bin") +
      " " + shellQuoted("TMPDIR=" + temporary.string()) + " /bin/bash " + shellQuoted(repository.runScript().string()) +
      "; status=$?; find /run -mindepth 1 ! -type d >" + shellQuoted((repository.folder() / "left in run").string()) +
      "; ps -e -o pid=,user=,args= >" + shellQuoted((repository.folder() / "left running").string()) + "; exit $status";
  return std::make_unique<Process>(
      "/usr/bin/unshare", std::vector<std::string>{"--pid", "--fork", "--kill-child", "--mount-proc", "--net", "--",
                                                   "/bin/bash", "-c", command});
}

bool ownMachinesCanBeMade() {
  return ::geteuid() == 0 && fs::exists("/usr/sbin/avahi-daemon") &&
         test::runCommand("unshare --pid --fork --mount-proc --net true 2>&1").exitStatus == 0;
}

// What the stand-in build records: whether the Avahi daemon answers on the
// system bus, whether an avahi-daemon runs (not a zombie), and each folder in
// TMPDIR with its mode, owner and content.
const std::string worldProbe =
    "{ gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
    " --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Avahi | sed 's/^/Avahi on the bus: /'\n"
    "  pgrep -x -r D,I,P,R,S,T,t,W avahi-daemon >/dev/null && echo 'an avahi-daemon runs'\n"
    "  for folder in \"$TMPDIR\"/*; do [ ! -e \"$folder\" ] || { stat -c 'kept %a %U' \"$folder\"; ls \"$folder\"; }; "
    "done\n"
    "} >\"$(dirname \"$0\")/world\" 2>&1";

// What the stand-in build records of the process that owns org.freedesktop.Avahi
// on the system bus: its user, its root folder and its parent's command line.
const std::string avahiOwnerProbe =
    "owner=$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
    " --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.Avahi |"
    " sed -n 's/^(uint32 \\([0-9]*\\),)$/\\1/p')\n"
    "parent=$(ps -o ppid= -p \"$owner\" | tr -d ' ')\n"
    "echo \"Avahi's owner runs as $(ps -o user= -p \"$owner\") in $(readlink /proc/$owner/root), started by"
    " $(tr '\\0' ' ' </proc/$parent/cmdline | sed 's/ $//')\" >\"$(dirname \"$0\")/avahi owner\" 2>&1";

std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream stream(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The processes "left running" lists, as "user command", less the test
// machine's first process and the `ps` that listed them.
std::vector<std::string> leftRunning(const StandInRepository& repository) {
  std::vector<std::string> left;
  for (const std::string& line : linesOf(repository.folder() / "left running")) {
    std::istringstream fields(line);
    std::string pid, user, command;
    fields >> pid >> user;
    std::getline(fields >> std::ws, command);
    if (pid != "1" && !command.starts_with("ps ")) left.push_back(user + " " + command);
  }
  return left;
}

// Where no system bus and no avahi-daemon run, the script starts both, keeping
// what it needs in a folder made fresh that only root can use, and leaves
// nothing behind, neither files nor processes. The avahi-daemon runs as the
// system runs it: in the foreground, a child of the script, as the avahi user in
// its chroot, and the process the script started is the one that answers on
// the bus. Another local user's files at the names it once used in /tmp (a FIFO
// for the bus's pid, a link at its log) are never opened.
TEST(RunScript, AsRootWhereNoDaemonsRunItStartsThemWithItsFilesInAFreshPrivateFolderAndLeavesNothing) {
  if (!ownMachinesCanBeMade()) GTEST_SKIP() << "needs root, avahi-daemon and namespaces of the test's own";
  const fs::path fifo = "/tmp/vemora-system-bus.pid";
  const fs::path link = "/tmp/vemora-avahi.log";
  if (fs::exists(fs::symlink_status(fifo)) || fs::exists(fs::symlink_status(link))) {
    GTEST_SKIP() << "another run holds " << fifo << " or " << link;
  }
  test::TemporaryDirectory folder;
  const fs::path secret = folder.path() / "secret";
  std::ofstream(secret) << "root's alone\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  fs::create_symlink(secret, link);
  struct Planted {
    ~Planted() {
      fs::remove("/tmp/vemora-system-bus.pid");
      fs::remove("/tmp/vemora-avahi.log");
    }
  } planted;
  ASSERT_TRUE(test::handToAnotherUser(fifo) && test::handToAnotherUser(link));
  const fs::path temporary = folder.path() / "tmp";
  fs::create_directory(temporary);

  StandInRepository repository(
      {.application = "/bin/true", .machineServices = true, .buildProbe = worldProbe + "\n" + avahiOwnerProbe});
  auto script = runOnOwnMachine(repository, "true", temporary);
  const std::optional<int> status = script->waitForExit(120s);
  EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status.value_or(-1);
  EXPECT_TRUE(says(script->lines(Stream::error), noDisplayLine))
      << testing::PrintToString(script->lines(Stream::error));
  EXPECT_EQ(linesOf(repository.folder() / "started"), (std::vector<std::string>{"dbus-daemon", "avahi-daemon"}));
  EXPECT_EQ(
      linesOf(repository.folder() / "world"),
      (std::vector<std::string>{"Avahi on the bus: (true,)", "an avahi-daemon runs", "kept 700 root", "avahi.log"}));
  EXPECT_EQ(linesOf(repository.folder() / "avahi owner"),
            std::vector<std::string>{"Avahi's owner runs as avahi in /etc/avahi, started by /bin/bash " +
                                     repository.runScript().string()});
  EXPECT_TRUE(fs::is_empty(temporary)) << "left behind";
  EXPECT_EQ(linesOf(repository.folder() / "left in run"), std::vector<std::string>{});
  EXPECT_EQ(leftRunning(repository), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(linesOf(secret), std::vector<std::string>{"root's alone"});
}

// An avahi-daemon is started only where Avahi does not answer on the system bus
// and none runs elsewhere (a second would stop at the first one's pid file):
// one that runs elsewhere is said instead. One that has ended and that its
// parent never reaps (a zombie) does not run: the script starts its own.
TEST(RunScript, AsRootItStartsNoAvahiDaemonWhereOneAnswersOnTheSystemBusAndSaysSoWhereOneRunsElsewhere) {
  if (!ownMachinesCanBeMade()) GTEST_SKIP() << "needs root, avahi-daemon and namespaces of the test's own";
  test::TemporaryDirectory folder;
  const fs::path elsewhere = folder.path() / "avahi-daemon";
  fs::copy_file("/bin/sleep", elsewhere);
  const fs::path ended = folder.path() / "ended" / "avahi-daemon";
  fs::create_directory(ended.parent_path());
  fs::copy_file("/bin/true", ended);
  const fs::path temporary = folder.path() / "tmp";
  fs::create_directory(temporary);
  const std::string mock = (test::sourceDirectory() / "tests/HostMenuApp/App/avahi_daemon_mock.py").string();
  const std::string elsewhereLine =
      "run.sh: an avahi-daemon runs, but none answers on the system bus (org.freedesktop.Avahi has no owner there), "
      "and a second one would not start: until one answers there, phones do not find this computer and the "
      "nearby-devices permission needs setup.";
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> started;
    std::vector<std::string> world;
    bool saysElsewhere;
  };
  const std::vector<Case> cases = {
      {"a system bus where Avahi answers",
       "mkdir /run/dbus && dbus-daemon --system --fork && { /usr/bin/python3 -m dbusmock --system --template " +
           shellQuoted(mock) +
           " >/dev/null 2>&1 & } && for try in $(seq 600); do gdbus call --system --dest org.freedesktop.DBus"
           " --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Avahi"
           " | grep -q true && break; sleep 0.1; done",
       {},
       {"Avahi on the bus: (true,)"},
       false},
      {"an avahi-daemon on another bus",
       "{ " + shellQuoted(elsewhere.string()) + " 600 & }",
       {"dbus-daemon"},
       {"Avahi on the bus: (false,)", "an avahi-daemon runs"},
       true},
      // A parent that starts one, which ends at once, and never waits for it.
      {"a zombie avahi-daemon",
       "{ /bin/sh -c " + shellQuoted(shellQuoted(ended.string()) + " & exec sleep 600") +
           " & } && for try in $(seq 100); do pgrep -x -r Z avahi-daemon >/dev/null && break; sleep 0.1; done",
       {"dbus-daemon", "avahi-daemon"},
       {"Avahi on the bus: (true,)", "an avahi-daemon runs"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRepository repository({.application = "/bin/true", .machineServices = true, .buildProbe = worldProbe});
    auto script = runOnOwnMachine(repository, c.before, temporary);
    const std::optional<int> status = script->waitForExit(120s);
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status.value_or(-1);
    const Process::Lines said = script->lines(Stream::error);
    EXPECT_TRUE(says(said, noDisplayLine)) << testing::PrintToString(said);
    EXPECT_EQ(says(said, elsewhereLine), c.saysElsewhere) << testing::PrintToString(said);
    EXPECT_EQ(linesOf(repository.folder() / "started"), c.started);
    std::vector<std::string> world = linesOf(repository.folder() / "world");
    std::erase_if(world, [](const std::string& line) { return line.starts_with("kept ") || line == "avahi.log"; });
    EXPECT_EQ(world, c.world);
  }
}

// The lines say exactly what the session lacks and what the phone loses, and a
// value from outside (the display's name, the runtime folder) is escaped as the
// programs escape it: ESC and BEL never reach the terminal.
TEST(RunScript, ItsLinesSayExactlyWhatTheSessionLacksWithValuesFromOutsideEscaped) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run command installs packages as root";
  AppDesktop desktop({.tray = false});
  REQUIRE_APP_DESKTOP(desktop);
  const std::string display = desktop.environment().front();
  const std::string logindLine =
      "run.sh: logind does not run: the lock state is unknown, which the phone's lock policy takes for locked, so the "
      "phone's media (volume too), clipboard, browser and app commands, its state subscriptions and every system "
      "command (shut down, restart, sleep, log out, lock, show desktop) are refused; typing and the pointer still "
      "work.";
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool logind;
    int status;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  };
  const std::vector<Case> cases = {
      {"a display name holding a terminal title",
       {"DISPLAY=:0\x1b]2;owned\x07"},
       false,
       1,
       {"run.sh: the X display :0\\x1b]2;owned\\x07 cannot be opened: the tray application needs it for its windows "
        "and does not start."},
       {}},
      {"a runtime folder holding controls, without logind",
       {display, "XDG_RUNTIME_DIR=/nonexistent/\x1b[2J\u202e\xff"},
       false,
       0,
       {"run.sh: no session bus (DBUS_SESSION_BUS_ADDRESS is not set and /nonexistent/\\x1b[2J\\u202e\\xff/bus does "
        "not exist): one is started for this run and stopped when it ends; it starts no services, so now playing "
        "shows only the players of apps the phone opens, and the shut-down, restart and log-out dialogs will answer "
        "the phone with an error.",
        "run.sh: no audio server (PULSE_SERVER is not set and /nonexistent/\\x1b[2J\\u202e\\xff/pulse/native does not "
        "exist): volume commands will answer the phone with an error.",
        logindLine},
       {}},
      {"with logind", {display}, true, 0, {}, {logindLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<test::DbusMock> logind = c.logind ? desktop.startLogindMock() : nullptr;
    StandInRepository repository({.application = "/bin/true"});
    std::vector<std::string> arguments = {"-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                          "DBUS_SYSTEM_BUS_ADDRESS=" + desktop.systemBusAddress()};
    arguments.insert(arguments.end(), c.environment.begin(), c.environment.end());
    arguments.insert(arguments.end(), {"/bin/bash", repository.runScript().string()});
    Process script("/usr/bin/env", arguments);
    const std::optional<int> status = script.waitForExit(120s);
    EXPECT_TRUE(exitedWith(status, c.status)) << "wait status " << status.value_or(-1);
    const Process::Lines said = script.lines(Stream::error);
    for (const std::string& line : c.said)
      EXPECT_TRUE(says(said, line)) << line << "\n" << testing::PrintToString(said);
    for (const std::string& line : c.unsaid) EXPECT_FALSE(says(said, line)) << line;
    for (const std::string& line : said) EXPECT_TRUE(test::isPlainLine(line)) << line;
  }
}

// The processes whose environment holds `variable` ("NAME=value").
std::vector<pid_t> processesWith(const std::string& variable) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(id));
    const std::vector<std::string> environment = environmentOf(pid);
    if (std::find(environment.begin(), environment.end(), variable) != environment.end()) found.push_back(pid);
  }
  return found;
}

// Run as root on a display with no session bus, the application runs on a bus
// started for the run, which the script stops when it ends, as it says: an app
// the phone opens (here one the stand-in application starts) plays there, and
// the real now-playing adapter shows it. Neither the adapter nor any library
// starts a bus of its own (GLib's dbus-launch on the display outlives the run).
TEST(RunScript, AsRootWithoutASessionBusTheAppRunsOnABusOfTheRunsWhichEndsWithIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run command installs packages as root";
  AppDesktop desktop({.tray = false});
  REQUIRE_APP_DESKTOP(desktop);
  test::TemporaryDirectory folder;
  // Nothing but this run has it in its environment.
  const fs::path runtime = folder.path() / "runtime";
  fs::create_directory(runtime);
  const std::string runtimeVariable = "XDG_RUNTIME_DIR=" + runtime.string();
  const fs::path application = folder.path() / "application";
  const std::string player = "org.mpris.MediaPlayer2.vemora_run";
  std::ofstream(application)
      << "#!/bin/sh\n"
         "here=$(dirname \"$0\")/../../..\n"
         "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" >\"$here/session bus\"\n"
         "/usr/bin/python3 -m dbusmock "
      << player
      << " /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player >/dev/null 2>&1 &\n"
         "player=$!\n"
         "for try in $(seq 100); do gdbus call --session -d "
      << player
      << " -o /org/mpris/MediaPlayer2 -m org.freedesktop.DBus.Mock.AddProperties org.mpris.MediaPlayer2.Player"
         " \"{'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:title': <'Played on the run bus'>}>}\""
         " >/dev/null 2>&1 && break; sleep 0.1; done\n"
      << shellQuoted(VEMORA_NOW_PLAYING_ADAPTER_PATH)
      << " --stream >\"$here/now playing\" 2>&1 &\n"
         "adapter=$!\n"
         "for try in $(seq 100); do [ -s \"$here/now playing\" ] && break; sleep 0.1; done\n"
         "kill $adapter $player\n"
         "wait\n";
  fs::permissions(application, fs::perms::owner_all);
  StandInRepository repository({.application = application});
  Process script("/usr/bin/env",
                 {"-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                  "DBUS_SYSTEM_BUS_ADDRESS=" + desktop.systemBusAddress(), desktop.environment().front(),
                  runtimeVariable, "/bin/bash", repository.runScript().string()});
  const std::optional<int> status = script.waitForExit(120s);
  EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status.value_or(-1);
  const Process::Lines said = script.lines(Stream::error);
  EXPECT_TRUE(
      says(said, "run.sh: no session bus (DBUS_SESSION_BUS_ADDRESS is not set and " + (runtime / "bus").string() +
                     " does not exist): one is started for this run and stopped when it ends; it starts no "
                     "services, so now playing shows only the players of apps the phone opens, and the shut-down, "
                     "restart and log-out dialogs will answer the phone with an error."))
      << testing::PrintToString(said);
  // No bus was started past the run: nothing that it started is left.
  EXPECT_EQ(processesWith(runtimeVariable), std::vector<pid_t>{});
  const std::vector<std::string> nowPlaying = linesOf(repository.folder() / "now playing");
  EXPECT_NE(nowPlaying.empty() ? std::string::npos : nowPlaying.front().find("\"Played on the run bus\""),
            std::string::npos)
      << testing::PrintToString(nowPlaying);
  // The run's bus, and its folder, are gone.
  const std::vector<std::string> bus = linesOf(repository.folder() / "session bus");
  ASSERT_EQ(bus.size(), 1u);
  ASSERT_TRUE(bus.front().starts_with("unix:path=")) << bus.front();
  const std::string socket = bus.front().substr(std::string("unix:path=").size(), bus.front().find(',') - 10);
  EXPECT_FALSE(processWithArgument(fs::path(socket).parent_path()).has_value()) << socket;
  EXPECT_FALSE(fs::exists(fs::path(socket).parent_path())) << socket;
}

}  // namespace
}  // namespace vemora
