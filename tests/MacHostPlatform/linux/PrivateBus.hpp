#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test {

// Quotes one argument for /bin/sh.
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `gdbus call` on the bus at `address`; the reply in GVariant text, or the
// command's failure.
inline CommandResult gdbusCall(const std::string& address, const std::string& destination, const std::string& path,
                               const std::string& method, const std::vector<std::string>& arguments = {}) {
  std::string command = "gdbus call --address " + shellQuoted(address) + " --dest " + shellQuoted(destination) +
                        " --object-path " + shellQuoted(path) + " --method " + shellQuoted(method);
  for (const auto& argument : arguments) command += " " + shellQuoted(argument);
  return runCommand(command + " 2>&1");
}

// Environment variables changed for one test and restored after it. Set them
// before the code under test starts its threads.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A python-dbusmock object server on a private bus, logging every call it gets to
// a file of its own; ended by its id.
class DbusMock {
 public:
  DbusMock(const std::string& busAddress, bool systemBus, std::vector<std::string> arguments,
           const std::string& busName)
      : logPath_(directory_.path() / "calls.log") {
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-m", "dbusmock", systemBus ? "--system" : "--session", "--logfile", logPath_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string variable = systemBus ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=";
    std::vector<std::string> environment = {variable + busAddress};
    for (char** entry = environ; *entry; ++entry) {
      if (std::string(*entry).rfind(variable, 0) != 0) environment.emplace_back(*entry);
    }
    process_ = std::make_unique<ChildProcess>(argv, LaunchOptions{.environment = environment});
    answering_ = eventually([&] {
      auto reply = gdbusCall(busAddress, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", {busName});
      return reply.output.find("true") != std::string::npos;
    });
  }

  bool answering() const { return answering_; }

  // Forgets the calls logged so far.
  void markLog() { mark_ = allLines().size(); }

  // Every line logged since the mark, without its time stamp.
  std::vector<std::string> logSinceMark() const {
    std::vector<std::string> lines = allLines();
    std::vector<std::string> result;
    for (std::size_t i = mark_; i < lines.size(); ++i) result.push_back(lines[i].substr(lines[i].find(' ') + 1));
    return result;
  }

  // Ends the mock, as a crash of the service would.
  void stop() { process_->stop(); }

  // The method calls since the mark as dbusmock logs them ("PowerOff False",
  // "LockSession \"c1\""), without property reads and writes or signals.
  std::vector<std::string> calls() const {
    std::vector<std::string> result;
    for (std::string call : logSinceMark()) {
      for (const char* skipped : {"Get ", "GetAll ", "Set ", "emit "}) {
        if (call.rfind(skipped, 0) == 0) call.clear();
      }
      if (!call.empty()) result.push_back(call);
    }
    return result;
  }

 private:
  std::vector<std::string> allLines() const {
    std::ifstream file(logPath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  TemporaryDirectory directory_;
  std::filesystem::path logPath_;
  std::unique_ptr<ChildProcess> process_;
  bool answering_ = false;
  std::size_t mark_ = 0;
};

// A message bus of the test's own: "system" with the test desktop's permissive
// system-bus configuration, "session" with the standard session configuration.
// Its socket lies in a folder of its own, never the machine's bus. A system bus
// admits every user, so its folder is open to them. A session bus admits its
// own user: one run as `user` (the user a test runs a program of ours as) lies
// in a folder of theirs and admits root too, whose test acts for the session's
// other programs.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& kind, std::optional<ProgramUser> user = std::nullopt)
      : address_("unix:path=" + (directory_.path() / "bus").string()) {
    std::string config = kind == "system" ? (sourceDirectory() / "tests/dbus-system-bus.conf").string()
                                          : "/usr/share/dbus-1/session.conf";
    if (user && kind == "session") {
      // Where its user can read it: the source folder may lie in root's home.
      config = (directory_.path() / "session.conf").string();
      std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n"
                               "  <include>/usr/share/dbus-1/session.conf</include>\n"
                               "  <policy context=\"default\"><allow user=\"root\"/></policy>\n"
                               "</busconfig>\n";
      if (::chown(directory_.path().c_str(), user->uid, user->gid) != 0) return;
    } else {
      user.reset();
      std::filesystem::permissions(directory_.path(), std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::add);
    }
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config, "--address=" + address_},
        LaunchOptions{.user = user});
    answering_ = eventually([&] {
      return gdbusCall(address_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId")
                 .exitStatus == 0;
    });
  }

  const std::string& address() const { return address_; }
  bool answering() const { return answering_; }
  // Ends the bus, as a crash of the bus daemon would.
  void stop() { daemon_->stop(); }

  // logind's mock with one active session, "c1" on seat0.
  std::unique_ptr<DbusMock> startLogindMock() {
    auto mock = std::make_unique<DbusMock>(address_, true, std::vector<std::string>{"--template", "logind"},
                                           "org.freedesktop.login1");
    if (mock->answering()) {
      gdbusCall(address_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                {"c1", "seat0", "1000", "tester", "true"});
    }
    mock->markLog();
    return mock;
  }

 private:
  TemporaryDirectory directory_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  bool answering_ = false;
};

}  // namespace vemora::test
