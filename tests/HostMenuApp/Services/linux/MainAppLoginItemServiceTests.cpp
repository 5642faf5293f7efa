#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using test::runCommand;
using test::shellQuoted;

std::string contents(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

class MainAppLoginItemServiceTest : public ::testing::Test {
 protected:
  // A program that writes how it was started (its own path and its argument
  // count) to the marker file.
  std::filesystem::path makeProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    write(path, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > " + shellQuoted(marker.string()) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  test::TemporaryDirectory root;
  const std::filesystem::path autostart = root.path() / "config" / "autostart";
  const std::filesystem::path marker = root.path() / "started";
};

TEST_F(MainAppLoginItemServiceTest, TheEntryIsAValidDesktopEntryThatStartsTheProgramFromAPathWithSpecialCharacters) {
  const std::filesystem::path program = makeProgram(
      root.path() / "Apps with spaces" / R"(odd "quoted" $HOME `tick` back\slash ;&|<>*?#()~')" / "vemora host");
  MainAppLoginItemService service(autostart, program);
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
  for (int wait = 0; wait < 100 && !std::filesystem::exists(marker); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(contents(marker), program.string() + "\n0\n") << "the program itself, with no stray arguments";
}

TEST_F(MainAppLoginItemServiceTest, EnablingWritesOnlyTheEntryAndDisablingDeletesIt) {
  MainAppLoginItemService service(autostart, makeProgram(root.path() / "bin" / "vemora-host"));
  service.setEnabled(true);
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
  const std::filesystem::path program = makeProgram(root.path() / "bin" / "vemora-host");
  MainAppLoginItemService service(autostart, program);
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
    std::filesystem::create_directories(autostart);
    write(service.entryFile(), c.text);
    EXPECT_EQ(service.isEnabled(), c.enabled);
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
  }
}

TEST_F(MainAppLoginItemServiceTest, AProgramPathThatNoEntryCanHoldIsRefusedAndNothingIsWritten) {
  for (const std::string name : {"line\nbreak", "bad \xff utf-8", "100%d"}) {
    MainAppLoginItemService service(autostart, root.path() / name);
    EXPECT_THROW(service.setEnabled(true), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(service.entryFile()));
    EXPECT_FALSE(service.isEnabled());
  }
}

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
