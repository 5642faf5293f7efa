// The headless host's own folders and files, run as a user runs it and without a
// display: which folders it takes, that it does not start on one another user
// could have planted, and that its event recording, which holds every key the
// phone types, is neither readable by nor written into a file of another user.
// Another user is made real by giving folders and files to "nobody", which only
// root can; CI runs as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/AnotherUser.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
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

  // The host with its folders below `home`, as a user without XDG variables
  // has them.
  std::unique_ptr<HeadlessHostProcess> launchWithHome(const std::filesystem::path& home) {
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"HOME=" + home.string(), "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
    return std::make_unique<HeadlessHostProcess>(VEMORA_HEADLESS_HOST_PATH,
                                                 std::vector<std::string>{"--tcp-port=0", "--udp-port=0"}, environment);
  }

  static bool listens(HeadlessHostProcess& host) {
    return host
        .waitForLine(
            Stream::output, [](const std::string& line) { return line.starts_with("Host "); }, 0, 30s)
        .has_value();
  }

  // Exits with status 1 and says only `line` on standard error, serving nothing.
  static void expectRefusedWith(HeadlessHostProcess& host, const std::string& line) {
    EXPECT_EQ(exitStatusOf(host), 1);
    EXPECT_EQ(host.lines(Stream::error), HeadlessHostProcess::Lines{line});
    EXPECT_TRUE(host.lines(Stream::output).empty()) << "no address, no pairing code";
  }

  static std::optional<int> exitStatusOf(HeadlessHostProcess& host) {
    std::optional<int> status = host.waitForExit(30s);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // The host run dry, recording to `recording`, under `mask` as its umask.
  std::unique_ptr<HeadlessHostProcess> launchRecording(const std::filesystem::path& recording, mode_t mask) {
    mode_t before = ::umask(mask);
    auto host = launch({"--state-dir=" + (folder.path() / "state").string(), "--dry-run-input",
                        "--record-events=" + recording.string()});
    ::umask(before);
    return host;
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
  ASSERT_TRUE(listens(*host)) << "the host did not listen";
  EXPECT_EQ(test::permissionBits(state), 0700u);
  EXPECT_EQ(test::permissionBits(state / "identity"), 0700u);
  EXPECT_EQ(test::permissionBits(config() / "Vemora"), 0700u);
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// Setting our open folder to 0700 does not make what another user put in it
// while it was open ours: a phone of theirs, a key of theirs, settings of theirs.
TEST_F(HeadlessHostFoldersTest, AFileOfAnotherUserInOurOwnOpenFolderStopsTheLaunchWithOneLineAndIsLeftAsItWas) {
  const std::filesystem::path state = folder.path() / "state";
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string content;
    const char* role;
    std::filesystem::path folder;
  };
  const std::vector<Case> cases = {
      {"the trusted phones", state / "trusted-devices.json", plantedDevices, "state folder", state},
      {"the host's key", state / "identity" / "host-private-key.p256.x963", std::string(97, '\x04'), "state folder",
       state},
      {"the settings", config() / "Vemora" / "org.vemora.host.json", R"({"hasCompletedOnboarding": true})",
       "settings folder", config() / "Vemora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(config());
    std::filesystem::create_directories(c.file.parent_path());
    for (const std::filesystem::path& open : {c.folder, c.file.parent_path()}) {
      std::filesystem::permissions(open, std::filesystem::perms::all);
    }
    std::ofstream(c.file) << c.content;
    REQUIRE_HANDING_TO_ANOTHER_USER(c.file);

    auto host = launch({"--state-dir=" + state.string()});
    expectRefusedWith(*host, "The host could not start: the " + std::string(c.role) + " " + c.folder.string() +
                                 " is not used: " + c.file.string() + " in it belongs to another user (uid 65534).");
    struct stat planted {};
    ASSERT_EQ(::lstat(c.file.c_str(), &planted), 0) << "nothing removed";
    EXPECT_EQ(planted.st_uid, test::anotherUser);
    EXPECT_EQ(test::readWholeFile(c.file), bytesOf(c.content));
  }
}

// Whoever can rename a folder above ours can put one of theirs in its place
// after the host has looked at ours. /tmp's sticky bit keeps others from
// renaming what is ours there.
TEST_F(HeadlessHostFoldersTest, AHomeBelowAFolderOthersControlIsRefusedWithOneLineAndOneOfOurOwnStarts) {
  const std::filesystem::path theirs = folder.path() / "theirs";
  const std::filesystem::path open = folder.path() / "open";
  const std::filesystem::path shared = folder.path() / "shared";
  for (const auto& [above, mode] : {std::pair{theirs, 0755}, std::pair{open, 0777}, std::pair{shared, 01777}}) {
    std::filesystem::create_directories(above / "me");
    ASSERT_EQ(::chmod(above.c_str(), mode), 0);
  }
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs);
  struct Case {
    const char* name;
    std::filesystem::path above;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a home inside another user's folder", theirs, "belongs to another user (uid 65534)"},
      {"a home under an open folder", open, "other users can write to (mode 0777) without the sticky bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = launchWithHome(c.above / "me");
    expectRefusedWith(*host, "The host could not start: the state folder " +
                                 (c.above / "me/.local/share/Vemora").string() + " is not used: it lies under " +
                                 c.above.string() + ", which " + c.why +
                                 ", so another user could put a folder of theirs in its place.");
    EXPECT_TRUE(std::filesystem::is_empty(c.above / "me")) << "nothing made there";
  }

  // Ours below a shared folder with the sticky bit, as homes below /tmp are;
  // what the host makes on the way is no one else's to write, whatever the umask.
  const mode_t umask = ::umask(0);
  auto host = launchWithHome(shared / "me");
  ::umask(umask);
  ASSERT_TRUE(listens(*host)) << "the host did not listen";
  for (const char* made : {".local", ".local/share", ".local/share/Vemora"}) {
    EXPECT_EQ(test::permissionBits(shared / "me" / made), 0700u) << made;
  }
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

// A phone pairs with the listening `host` and presses the key with HID usage 4
// ("a"), which a dry run records; true once the host has acknowledged it.
bool pairAndPressAKey(HeadlessHostProcess& host) {
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(host, 30s);
  if (!announced) return false;
  test::IoThreadPool pool(2);
  return pool.run([code = announced->code]() -> asio::awaitable<bool> {
    std::shared_ptr<test::TestPhone> phone = co_await test::TestPhone::paired(code);
    co_await phone->hello();
    constexpr std::uint64_t requestID = 7;
    Vemora_V1_Envelope key = test::phoneEnvelope(v1::MESSAGE_TYPE_KEY_EVENT, requestID, 1);
    key.mutable_key_event()->set_keycode(4);
    key.mutable_key_event()->set_action(v1::KEY_ACTION_DOWN);
    co_await phone->send(key);
    for (;;) {
      Vemora_V1_Envelope answer = co_await phone->next();
      if (answer.has_ack() && answer.ack().acked_request_id() == requestID) co_return true;
      if (answer.has_error() && answer.error().failed_request_id() == requestID) co_return false;
    }
  });
}

struct FileState {
  Bytes content;
  uid_t owner;
  unsigned permissions;
};

FileState stateOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return {test::readWholeFile(path), status.st_uid, status.st_mode & 07777u};
}

TEST_F(HeadlessHostFoldersTest, ANewEventRecordingIsReadableByUsAloneWhateverTheUmask) {
  const std::filesystem::path recording = folder.path() / "recordings" / "events.jsonl";
  auto host = launchRecording(recording, 0);
  ASSERT_TRUE(pairAndPressAKey(*host));
  const std::vector<std::string> texts = test::recordedTexts(recording);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "key:4:down:0"), texts.end()) << testing::PrintToString(texts);
  EXPECT_EQ(stateOf(recording).owner, ::geteuid());
  EXPECT_EQ(stateOf(recording).permissions, 0600u);
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// Another user's file at the recording's path, put there before the host starts
// (in a folder shared as /tmp is, where only its owner may replace it) or swapped
// in for the host's own while it runs (in a folder of theirs), keeps what it
// held: nothing the phone types goes there. The host still serves.
TEST_F(HeadlessHostFoldersTest, AFileAnotherUserPutsAtTheEventRecordingsPathIsLeftAsItWas) {
  const Bytes theirs = bytesOf("their own notes\n");
  // Their file, readable and writable by all.
  auto plant = [&theirs](const std::filesystem::path& path) {
    test::writeWholeFile(path, theirs);
    return ::chmod(path.c_str(), 0666) == 0 && test::handToAnotherUser(path);
  };
  struct Case {
    const char* name;
    bool beforeTheStart;  // else swapped in while the host runs
    mode_t folderMode;
    bool folderIsTheirs;
  };
  const std::vector<Case> cases = {
      {"already there, in a folder shared by all", true, 01777, false},
      {"swapped in during the run, in their folder", false, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path shared = folder.path() / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    if (c.folderIsTheirs) REQUIRE_HANDING_TO_ANOTHER_USER(shared);
    const std::filesystem::path recording = shared / "events.jsonl";
    if (c.beforeTheStart && !plant(recording)) GTEST_SKIP() << "only root can give a file to another user";

    auto host = launchRecording(recording, 022);
    ASSERT_TRUE(test::waitForAnnouncement(*host, 30s)) << "the host did not listen";
    if (!c.beforeTheStart) {
      ASSERT_EQ(stateOf(recording).owner, ::geteuid()) << "the host's own recording";
      if (!plant(shared / "planted")) GTEST_SKIP() << "only root can give a file to another user";
      std::filesystem::rename(shared / "planted", recording);
    }
    EXPECT_TRUE(pairAndPressAKey(*host)) << "the host no longer serves";
    host->signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(*host), 0);
    const FileState after = stateOf(recording);
    EXPECT_EQ(after.content, theirs) << std::string(after.content.begin(), after.content.end());
    EXPECT_EQ(after.owner, test::anotherUser);
    EXPECT_EQ(after.permissions, 0666u);
    if (c.beforeTheStart) {
      const HeadlessHostProcess::Lines said = host->lines(Stream::error);
      const std::string refusal =
          "The event recording " + recording.string() + " belongs to another user (uid 65534) and is not written.";
      EXPECT_EQ(std::count(said.begin(), said.end(), refusal), 1) << testing::PrintToString(said);
    }
    std::filesystem::remove_all(shared);
  }
}

}  // namespace
}  // namespace vemora
