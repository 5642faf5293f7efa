// The headless host's own folders, run as a user runs it and without a display:
// which folders it takes, and that it does not start on one another user could
// have planted. Another user is made real by giving folders to "nobody", which
// only root can; CI runs as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHostProcess.hpp"
#include "support/AnotherUser.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::HeadlessHostProcess;
using Stream = HeadlessHostProcess::Stream;

// A phone's entry as another user would plant it, valid as the host writes it,
// to be resumed with a token that user knows.
constexpr const char* plantedDevices =
    R"({"version":1,"trustedDevices":{"4F1C2C1E-3D4A-4B7B-9C55-2B8E5F1A9D10":{"clientDeviceName":"Planted Phone",)"
    R"("clientPlatform":"iOS","clientVersion":"1.0","sessionTokenHashHex":)"
    R"("5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592","createdAtUnixMs":1700000000000,)"
    R"("lastSeenAtUnixMs":1700000000000,"expiresAtUnixMs":4102444800000}}})";

class HeadlessHostFoldersTest : public ::testing::Test {
 protected:
  // The host on free ports with `arguments`, its folders in this test's folder
  // and no display.
  std::unique_ptr<HeadlessHostProcess> launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--tcp-port=0", "--udp-port=0"});
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string()});
    return std::make_unique<HeadlessHostProcess>(VEMORA_HEADLESS_HOST_PATH, arguments, environment);
  }

  // No display, and no launch option taken over from the test's own environment.
  static std::vector<std::string> hostEnvironment() {
    return {"DISPLAY", "WENDREL_HOST_DRY_RUN", "WENDREL_HOST_RECORD_EVENTS", "WENDREL_HOST_DEPLOYMENT_FILE"};
  }

  static std::optional<int> exitStatusOf(HeadlessHostProcess& host) {
    std::optional<int> status = host.waitForExit(30s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  std::filesystem::path data() const { return folder.path() / "data"; }
  std::filesystem::path config() const { return folder.path() / "config"; }

  test::TemporaryDirectory folder;
};

TEST_F(HeadlessHostFoldersTest, AStateOrSettingsFolderThatAnotherUserOwnsIsRefusedWithOneLineAndNothingIsServed) {
  const std::filesystem::path named = folder.path() / "planted";
  struct Case {
    const char* name;
    std::filesystem::path planted;
    std::vector<std::string> arguments;
    const char* role;
  };
  const std::vector<Case> cases = {
      {"the state folder named at launch", named, {"--state-dir=" + named.string()}, "state folder"},
      {"the state folder where the data home says", data() / "Vemora", {}, "state folder"},
      {"the settings folder",
       config() / "Vemora",
       {"--state-dir=" + (folder.path() / "state").string()},
       "settings folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.planted);
    std::ofstream(c.planted / "trusted-devices.json") << plantedDevices;
    std::filesystem::permissions(c.planted, std::filesystem::perms::all);
    REQUIRE_HANDING_TO_ANOTHER_USER(c.planted);

    auto host = launch(c.arguments);
    EXPECT_EQ(exitStatusOf(*host), 1);
    const HeadlessHostProcess::Lines said = host->lines(Stream::error);
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_EQ(said[0], "The host could not start: the " + std::string(c.role) + " " + c.planted.string() +
                           " belongs to another user (uid 65534) and is not used.");
    EXPECT_TRUE(host->lines(Stream::output).empty()) << "no address, no pairing code";
    EXPECT_EQ(test::permissionBits(c.planted), 0777u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.planted), {}), 1) << "nothing added";
    EXPECT_EQ(test::readWholeFile(c.planted / "trusted-devices.json"), bytesOf(plantedDevices));
    std::filesystem::remove_all(c.planted);
  }
}

TEST_F(HeadlessHostFoldersTest, OurOwnLooseFoldersAreMadePrivateAndTheHostServesFromThem) {
  const std::filesystem::path state = folder.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(config() / "Vemora");
  std::filesystem::permissions(state, std::filesystem::perms::all);
  std::filesystem::permissions(config() / "Vemora", std::filesystem::perms::all);

  auto host = launch({"--state-dir=" + state.string()});
  ASSERT_TRUE(host->waitForLine(
      Stream::output, [](const std::string& line) { return line.starts_with("Host "); }, 0, 30s))
      << "the host did not listen";
  EXPECT_EQ(test::permissionBits(state), 0700u);
  EXPECT_EQ(test::permissionBits(state / "identity"), 0700u);
  EXPECT_EQ(test::permissionBits(config() / "Vemora"), 0700u);
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// The temporary directory is shared by every user on Linux: without HOME the
// host looks where GLib does, in the password database. Run as "nobody", whose
// home there does not exist, the host names that folder and does not start.
TEST_F(HeadlessHostFoldersTest, WithoutHomeTheStateFolderIsBelowThePasswordDatabasesHomeNeverInTheTemporaryDirectory) {
  const std::string databaseHome = test::runCommand("getent passwd 65534 | cut -d: -f6").output;
  const std::filesystem::path home = databaseHome.substr(0, databaseHome.find('\n'));
  if (::geteuid() != 0 || home.empty() || std::filesystem::exists(home) ||
      !std::filesystem::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root, setpriv and a user 65534 whose home does not exist";
  }
  // As shared as /tmp, so that nobody could make a folder there.
  const std::filesystem::path temporary = folder.path() / "tmp";
  std::filesystem::create_directory(temporary);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);

  std::vector<std::string> environment = hostEnvironment();
  environment.insert(environment.end(), {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR=" + temporary.string()});
  HeadlessHostProcess host("/usr/bin/setpriv",
                           {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VEMORA_HEADLESS_HOST_PATH,
                            "--tcp-port=0", "--udp-port=0"},
                           environment);
  EXPECT_EQ(exitStatusOf(host), 1);
  const HeadlessHostProcess::Lines said = host.lines(Stream::error);
  ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
  EXPECT_TRUE(said[0].starts_with("The host could not start: the state folder " +
                                  (home / ".local/share/Vemora").string() + " cannot be created: "))
      << said[0];
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace vemora
