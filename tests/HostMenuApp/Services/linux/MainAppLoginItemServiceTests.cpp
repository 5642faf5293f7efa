/*
 * Tests the Linux open-at-login service against a real temporary autostart folder. Enabling writes
 * a desktop entry that must pass desktop-file-validate and, started through gio, run the program
 * with no arguments; disabling deletes it. The fixture builds small shell programs that record how
 * they were started, and a service whose safety check is replaced so the test's own folders pass.
 * Other cases cover which existing entries count as enabled, which program paths are refused
 * before anything is written, the one-line refusal for programs other users could change, and how
 * the autostart folder follows XDG_CONFIG_HOME.
 */
#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/AnotherUser.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using test::runCommand;
using test::shellQuoted;

// Reads the whole file through its stream buffer; a missing file gives an empty string, so a
// program that never ran shows up as a mismatch rather than a crash.
std::string contents(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Truncates or creates the file; the temporary stream is flushed and closed at the end of the
// statement, so the text is on disk before the next line runs.
void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

class MainAppLoginItemServiceTest : public ::testing::Test {
 protected:
  // A program that writes how it was started (its own path and its argument
  // count) to the marker file.
  std::filesystem::path makeProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // "$0" is the path the program was started by and "$#" its argument count, one per line. The
    // marker path is shell-quoted because the script embeds it in its own text.
    write(path, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > " + shellQuoted(marker.string()) + "\n");
    // Mode 0700 makes the script executable and leaves it writable by its owner alone, so the
    // ownership and permission checks have nothing to object to unless a case changes it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // The service for `program`, in the test's program folder, which the test
  // takes as safe: that folder lies wherever the build lies, below the shared
  // /tmp too, which the real check rightly counts as open to other users.
  MainAppLoginItemService serviceFor(const std::filesystem::path& program) const {
    // The third argument returns an empty optional for every path, meaning no objection, so only
    // the entry writing and reading is under test here.
    return MainAppLoginItemService(autostart, program,
                                   [](const std::filesystem::path&) { return std::optional<std::string>(); });
  }

  // Holds the autostart folder and the marker; kept apart from the programs so that listing the
  // autostart folder finds nothing else.
  test::TemporaryDirectory root;
  test::TemporaryDirectory programs;
  // Below two levels that do not exist yet, so enabling must create both config and autostart
  // itself.
  const std::filesystem::path autostart = root.path() / "config" / "autostart";
  const std::filesystem::path marker = root.path() / "started";
};

TEST_F(MainAppLoginItemServiceTest, TheEntryIsAValidDesktopEntryThatStartsTheProgramFromAPathWithSpecialCharacters) {
  // The folder name carries quotes, a dollar sign, backticks, a backslash and shell
  // metacharacters, each of which the Exec line must escape so that GLib's parsing returns the
  // exact path.
  const std::filesystem::path program = makeProgram(
      programs.path() / "Apps with spaces" / R"(odd "quoted" $HOME `tick` back\slash ;&|<>*?#()~')" / "vemora host");
  MainAppLoginItemService service = serviceFor(program);
  ASSERT_FALSE(service.isEnabled());
  service.setEnabled(true);
  ASSERT_TRUE(service.isEnabled());

  const std::string entry = shellQuoted(service.entryFile().string());
  test::CommandResult validation = runCommand("desktop-file-validate " + entry + " 2>&1");
  EXPECT_EQ(validation.exitStatus, 0) << validation.output;
  EXPECT_EQ(validation.output, "") << "no warnings either";

  // Started the way a session starts its autostart entries: GLib's reading of
  // the Exec line, no shell of ours.
  test::CommandResult launch = runCommand("gio launch " + entry + " 2>&1");
  ASSERT_EQ(launch.exitStatus, 0) << launch.output;
  // gio may return before the program has run, so this polls for the marker for at most 100 times
  // 50 ms, five seconds in all.
  for (int wait = 0; wait < 100 && !std::filesystem::exists(marker); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A path read back intact and an argument count of 0 show the Exec line's quoting split into
  // exactly one word.
  EXPECT_EQ(contents(marker), program.string() + "\n0\n") << "the program itself, with no stray arguments";
}

TEST_F(MainAppLoginItemServiceTest, EnablingWritesOnlyTheEntryAndDisablingDeletesIt) {
  MainAppLoginItemService service = serviceFor(makeProgram(programs.path() / "bin" / "vemora-host"));
  // A umask of 0 would let a mode the service leaves loose show up as-is, so 0700 can only come
  // from the service setting it; the old mask is restored right after.
  const mode_t umask = ::umask(0);
  service.setEnabled(true);
  ::umask(umask);
  for (const std::filesystem::path& made : {autostart.parent_path(), autostart}) {
    EXPECT_EQ(test::permissionBits(made), 0700u) << made << ": no one else may add an entry, whatever the umask";
  }
  // Enabling again over an existing entry must replace it in place; the listing that follows would
  // reveal any leftover temporary file.
  service.setEnabled(true);
  std::vector<std::filesystem::path> files;
  for (const auto& file : std::filesystem::directory_iterator(autostart)) files.push_back(file.path());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{autostart / "vemora-host.desktop"}) << "no temporary file left";

  service.setEnabled(false);
  EXPECT_FALSE(std::filesystem::exists(service.entryFile()));
  EXPECT_FALSE(service.isEnabled());
  EXPECT_NO_THROW(service.setEnabled(false)) << "nothing to delete is no failure";
}

TEST_F(MainAppLoginItemServiceTest, AnEntryTheDesktopSkipsOrThatStartsAnotherProgramIsNotEnabledAndIsRewritten) {
  const std::filesystem::path program = makeProgram(programs.path() / "bin" / "vemora-host");
  MainAppLoginItemService service = serviceFor(program);
  // An entry as the service writes it: Exec holds the quoted program path. Each case below adds to
  // it or replaces it.
  const std::string ours = "[Desktop Entry]\nType=Application\nName=Vemora\nExec=\"" + program.string() + "\"\n";
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"ours", ours, true},
      {"hidden", ours + "Hidden=true\n", false},
      {"switched off in the desktop's settings", ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"switched on in the desktop's settings", ours + "X-GNOME-Autostart-enabled=true\n", true},
      {"another program", "[Desktop Entry]\nType=Application\nName=Vemora\nExec=/opt/old/vemora-host\n", false},
      {"not a desktop entry", "garbage\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated each round because the first case runs before anything has made the folder.
    std::filesystem::create_directories(autostart);
    write(service.entryFile(), c.text);
    // Hidden=true, an explicit X-GNOME-Autostart-enabled=false, an Exec naming another path, and
    // text that is no desktop entry all read as not enabled.
    EXPECT_EQ(service.isEnabled(), c.enabled);
    // Whatever was there, enabling must overwrite it so that the entry reads as enabled
    // afterwards.
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
  }
}

TEST_F(MainAppLoginItemServiceTest, AProgramPathThatNoEntryCanHoldIsRefusedAndNothingIsWritten) {
  // A newline, a byte that is not UTF-8, and a percent sign, which the desktop entry format treats
  // as a field code in Exec.
  for (const std::string name : {"line\nbreak", "bad \xff utf-8", "100%d"}) {
    // The two-argument constructor keeps the service's own safety check, unlike serviceFor; the
    // test only requires a runtime_error and no file.
    MainAppLoginItemService service(autostart, programs.path() / name);
    EXPECT_THROW(service.setEnabled(true), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(service.entryFile()));
    EXPECT_FALSE(service.isEnabled());
  }
}

// The entry names the program by its path, and the session starts whatever lies
// there at every login, long after this program may have gone.
TEST_F(MainAppLoginItemServiceTest, AProgramThatAnotherUserCouldChangeOrReplaceGetsNoEntryAndSaysWhy) {
  // A folder created directly under /tmp, outside the fixture's folders.
  const test::TemporaryDirectory shared("/tmp");
  const std::filesystem::path open = programs.path() / "open";
  struct Case {
    const char* name;
    std::filesystem::path program;
    // Makes the program what the case says; false when this user cannot.
    std::function<bool()> prepare;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"under the shared /tmp, whose sticky bit keeps no one from a name that is free", shared.path() / "vemora-host",
       [] { return true; },
       (shared.path() / "vemora-host").string() + " lies under /tmp, which other users can write to (mode "},
      {"under a folder open to all", open / "vemora-host", [&] { return ::chmod(open.c_str(), 0777) == 0; },
       (open / "vemora-host").string() + " lies under " + open.string() +
           ", which other users can write to (mode 0777): "},
      {"writable by others", programs.path() / "loose" / "vemora-host",
       [&] { return ::chmod((programs.path() / "loose" / "vemora-host").c_str(), 0777) == 0; },
       (programs.path() / "loose" / "vemora-host").string() + ", which other users can write to (mode 0777), "},
      {"another user's", programs.path() / "theirs" / "vemora-host",
       [&] { return test::handToAnotherUser(programs.path() / "theirs" / "vemora-host"); },
       (programs.path() / "theirs" / "vemora-host").string() + ", which belongs to another user (uid " +
           test::anotherUid + "), "},
  };
  // The two-argument constructor is used so the real check decides; each case expects the message
  // to begin with the reason and the path named.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainAppLoginItemService service(autostart, makeProgram(c.program));
    // GTEST_SKIP ends the whole test; the case that needs it is last, so the earlier cases have
    // already run.
    if (!c.prepare()) GTEST_SKIP() << "only root can give a file to another user";
    try {
      service.setEnabled(true);
      ADD_FAILURE() << "an entry was written";
    } catch (const std::runtime_error& error) {
      const std::string said = error.what();
      EXPECT_TRUE(said.starts_with("Open at login stays off: the program " + c.why)) << said;
      // The reason must fit on one line, whatever the path holds.
      EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(service.entryFile()));
    EXPECT_FALSE(service.isEnabled());
  }
}

// A relative XDG_CONFIG_HOME is ignored just as an unset one is: both fall back to
// HOME/.config/autostart.
TEST_F(MainAppLoginItemServiceTest, TheAutostartFolderFollowsTheConfigHomeWhenItIsAnAbsolutePath) {
  test::ScopedEnvironment environment;
  environment.set("HOME", "/home/tester");
  environment.set("XDG_CONFIG_HOME", "/srv/config");
  EXPECT_EQ(MainAppLoginItemService::userAutostartDirectory(), "/srv/config/autostart");
  environment.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(MainAppLoginItemService::userAutostartDirectory(), "/home/tester/.config/autostart");
  environment.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(MainAppLoginItemService::userAutostartDirectory(), "/home/tester/.config/autostart");
}

}  // namespace
}  // namespace vemora
