// The headless host's own folders and files, run as a user runs it and without a
// display: which folders it takes, that it does not start on one another user
// could have planted, and that its event recording, which holds every key the
// phone types, is neither readable by nor written into a file of another user.
// Another user is made real by giving folders and files to "nobody", which only
// root can; CI runs as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Support/FileDescriptor.hpp"
#include "HeadlessHostProcess.hpp"
#include "HostAnnouncement.hpp"
#include "MacHostCore/Crypto/SHA256.hpp"
#include "MacHostCore/Identity/HostIdentityStore.hpp"
#include "MacHostCore/Identity/P256PrivateKey.hpp"
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/AnotherUser.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryAccount.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestPhone.hpp"
#include "support/UnprivilegedUser.hpp"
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

  // The host run as `user` (the program user when the suite runs as root, none
  // for the tester), from a copy it can reach, on free ports, with its folders
  // below `home` as a user without XDG variables has them, and `more` in its
  // environment. The test's folder lets it pass.
  std::unique_ptr<HeadlessHostProcess> launchAs(const std::optional<test::ProgramUser>& user,
                                                const std::filesystem::path& home,
                                                std::vector<std::string> arguments = {},
                                                const std::vector<std::string>& more = {}) {
    if (!programs) programs.emplace(test::withSiblings(VEMORA_HEADLESS_HOST_PATH, {}));
    ::chmod(folder.path().c_str(), 0755);
    arguments.insert(arguments.end(), {"--tcp-port=0", "--udp-port=0"});
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"HOME=" + home.string(), "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
    environment.insert(environment.end(), more.begin(), more.end());
    return std::make_unique<HeadlessHostProcess>((*programs)["vemora-host-headless"].string(), arguments, environment,
                                                 std::nullopt, user);
  }

  // `path` and everything below it made `user`'s; nothing to do for the tester.
  static void giveTree(const std::filesystem::path& path, const std::optional<test::ProgramUser>& user) {
    if (!user) return;
    ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user->uid, user->gid), 0) << entry.path();
    }
  }

  std::filesystem::path data() const { return folder.path() / "data"; }
  std::filesystem::path config() const { return folder.path() / "config"; }

  test::TemporaryDirectory folder;
  std::optional<test::ReachablePrograms> programs;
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
                           " belongs to another user (uid " + test::anotherUid + ") and is not used.");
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
    std::string advice = "";
  };
  const std::vector<Case> cases = {
      {"the trusted phones", state / "trusted-devices.json", plantedDevices, "state folder", state,
       " Another user could have added a phone to it: remove it and pair the phones again."},
      {"the host's key", state / "identity" / "host-private-key.p256.x963", std::string(97, '\x04'), "state folder",
       state,
       " Another user could have put a key of their own in it, and a chmod does not shut out one who kept it open: "
       "remove it to make a new key and pair the phones again."},
      {"the settings", config() / "Vemora" / "org.vemora.host.json", R"({"hasCompletedOnboarding": true})",
       "settings folder", config() / "Vemora",
       " Another user could have changed the settings in it, and a chmod does not shut out one who kept it open: "
       "remove it, and the settings return to their defaults."},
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
                                 " is not used: " + c.file.string() + " in it belongs to another user (uid " +
                                 test::anotherUid + ")." + c.advice);
    struct stat planted {};
    ASSERT_EQ(::lstat(c.file.c_str(), &planted), 0) << "nothing removed";
    EXPECT_EQ(planted.st_uid, test::anotherUser);
    EXPECT_EQ(test::readWholeFile(c.file), bytesOf(c.content));
  }
}

// A file of ours that another user could have written (an old umask of 0, a
// group of others, or their hard link to it), or a key they could have read (a
// backup restored under umask 022), is not read: the host does not start, says
// why in one line and leaves the file as it was. Nothing is served, so a phone
// they wrote into the file resumes nothing, and no certificate carries a key
// they may hold. The line leads to the safe fix: what others could write is to
// be removed (a descriptor they opened outlives any chmod), a key they could
// only read may be made 0600 if no one else could have read it, and a key with
// a second name needs that name gone.
TEST_F(HeadlessHostFoldersTest, AFileOfOursThatOthersCouldWriteOrReadStopsTheLaunchWithOneLineAndIsLeftAsItWas) {
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  const std::filesystem::path devices = state / "trusted-devices.json";
  const std::filesystem::path settings = config() / "Vemora" / "org.vemora.host.json";
  const std::filesystem::path queue = state / "analytics" / "phc_" / "queue.jsonl";
  const std::string stateRefusal = "The host could not start: the state folder " + state.string() + " is not used: ";
  const std::string keyRead =
      ". Make it 0600 if no one else could have read it, or remove it to make a new key and pair the phones again.";
  const std::string keyWritten =
      ". Another user could have put a key of their own in it, and a chmod does not shut out one who kept it open: "
      "remove it to make a new key and pair the phones again.";
  const std::string devicesAdvice =
      ". Another user could have added a phone to it: remove it and pair the phones again.";
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string content;
    mode_t mode;
    bool secondName;  // another name of it outside our folders
    std::string line;
  };
  std::vector<Case> cases = {
      {"trusted phones others could write", devices, plantedDevices, 0666, false,
       stateRefusal + devices.string() + " in it can be written by other users (mode 0666)" + devicesAdvice},
      {"trusted phones a group of others could write", devices, plantedDevices, 0620, false,
       stateRefusal + devices.string() + " in it can be written by other users (mode 0620)" + devicesAdvice},
      {"trusted phones under a second name", devices, plantedDevices, 0600, true,
       stateRefusal + devices.string() + " in it has 2 names" + devicesAdvice},
      {"settings a group of others could write", settings, R"({"hasCompletedOnboarding": true})", 0620, false,
       "The host could not start: the settings folder " + settings.parent_path().string() +
           " is not used: " + settings.string() +
           " in it can be written by other users (mode 0620). Another user could have changed the settings in it, "
           "and a chmod does not shut out one who kept it open: remove it, and the settings return to their "
           "defaults."},
      {"an analytics queue others could write", queue, "{}\n", 0666, false,
       stateRefusal + queue.string() + " in it can be written by other users (mode 0666)."},
      {"a key others could read", key, std::string(97, '\x04'), 0644, false,
       stateRefusal + key.string() + " in it can be read by other users (mode 0644)" + keyRead},
      {"a key under a second name", key, std::string(97, '\x04'), 0600, true,
       stateRefusal + key.string() +
           " in it has 2 names. Remove its other name if you made it, or remove it to make a new key and pair the "
           "phones again."},
  };
  for (const mode_t mode : {0666, 0664, 0660, 0646, 0602}) {
    const std::string modeText = "(mode 0" + (std::ostringstream() << std::oct << mode).str() + ")";
    cases.push_back({"a key others could write", key, std::string(97, '\x04'), mode, false,
                     stateRefusal + key.string() + " in it can be " +
                         ((mode & 044) != 0 ? "read and written" : "written") + " by other users " + modeText +
                         keyWritten});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + std::to_string(c.mode)));
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(config());
    std::filesystem::remove_all(folder.path() / "elsewhere");
    std::filesystem::create_directories(c.file.parent_path());
    std::filesystem::create_directories(config() / "Vemora");
    for (std::filesystem::path open = c.file.parent_path(); open != folder.path(); open = open.parent_path()) {
      ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    }
    test::writeWholeFile(c.file, bytesOf(c.content));
    ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
    // A group that others are in, not one that is the user's alone.
    if ((c.mode & S_IRWXG) != 0) REQUIRE_HANDING_GROUP_TO_ANOTHER_USER(c.file);
    if (c.secondName) std::filesystem::create_hard_link(c.file, folder.path() / "elsewhere");

    auto host = launch({"--state-dir=" + state.string()});
    expectRefusedWith(*host, c.line);
    EXPECT_EQ(test::readWholeFile(c.file), bytesOf(c.content));
    EXPECT_EQ(test::permissionBits(c.file), c.mode);
  }
}

// Another user wrote their phone into our trusted phones while others could
// write the file, and kept it open for writing. The user does what the
// refusal says, removes the file, and starts again: the planted phone, even
// written again through the descriptor they kept, resumes nothing.
TEST_F(HeadlessHostFoldersTest,
       TrustedPhonesOthersCouldWriteAreRefusedAndOnceRemovedAsTheLineSaysAPlantedPhoneResumesNothing) {
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path devices = state / "trusted-devices.json";
  const Bytes plantedToken(32, 0x50);
  std::string planted = plantedDevices;
  const std::string knownHash = "5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592";
  planted.replace(planted.find(knownHash), knownHash.size(), hexString(sha256(plantedToken)));
  std::filesystem::create_directories(state);
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  test::writeWholeFile(devices, {});
  ASSERT_EQ(::chmod(devices.c_str(), 0666), 0);
  const FileDescriptor keptOpen(::open(devices.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(keptOpen);
  auto plant = [&] { return ::pwrite(keptOpen.get(), planted.data(), planted.size(), 0) == ssize_t(planted.size()); };
  ASSERT_TRUE(plant());

  auto refused = launch({"--state-dir=" + state.string()});
  expectRefusedWith(*refused, "The host could not start: the state folder " + state.string() +
                                  " is not used: " + devices.string() +
                                  " in it can be written by other users (mode 0666). Another user could have added a "
                                  "phone to it: remove it and pair the phones again.");

  std::filesystem::remove(devices);
  ASSERT_TRUE(plant()) << "written again through the descriptor they kept";
  auto host = launch({"--state-dir=" + state.string()});
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(*host, 30s);
  ASSERT_TRUE(announced) << testing::PrintToString(host->lines(Stream::error));
  test::IoThreadPool pool(2);
  const bool resumed = pool.run([&]() -> asio::awaitable<bool> {
    auto phone = co_await test::TestPhone::connect(announced->tcpPort, announced->code.spkiSHA256);
    co_return (co_await phone->resume(plantedToken, announced->hostID)).success();
  });
  EXPECT_FALSE(resumed) << "the planted phone resumed";
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// What the host writes itself (its key and trusted phones, 0600 with one name)
// is read back on the next start: a phone paired on the first resumes on the
// second, with the key it pinned.
TEST_F(HeadlessHostFoldersTest, TheFilesTheHostWroteAreReadBackOnTheNextStart) {
  const std::filesystem::path state = folder.path() / "state";
  std::optional<test::PairingCode> pinned;
  Bytes token;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "pairing" : "resuming");
    auto host = launch({"--state-dir=" + state.string()});
    std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(*host, 30s);
    ASSERT_TRUE(announced) << testing::PrintToString(host->lines(Stream::error));
    test::IoThreadPool pool(2);
    if (!pinned) {
      pinned = announced->code;
      token = pool.run([code = *pinned]() -> asio::awaitable<Bytes> {
        co_return (co_await test::TestPhone::paired(code))->sessionToken;
      });
    } else {
      const bool resumed = pool.run([code = *pinned, port = announced->tcpPort, token]() -> asio::awaitable<bool> {
        // Refused unless the host serves with the key the phone pinned.
        auto phone = co_await test::TestPhone::connect(port, code.spkiSHA256);
        co_return (co_await phone->resume(token, code.hostID)).success();
      });
      EXPECT_TRUE(resumed);
    }
    host->signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(*host), 0);
  }
}

// The operator's deployment file sets where analytics go, with which key and
// which authorities: one that another user wrote or could write is not used,
// and the host does not start.
TEST_F(HeadlessHostFoldersTest, ADeploymentFileOfAnotherUserOrThatOthersCanWriteStopsTheLaunchWithOneLine) {
  const std::filesystem::path deployment = folder.path() / "deployment.json";
  const std::string content = R"({"legal": {"terms": "https://example.com/terms"}})";
  struct Case {
    const char* name;
    mode_t mode;
    bool theirs;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"another user's", 0644, true, "belongs to another user (uid " + test::anotherUid + ")"},
      {"ours, writable by others", 0666, false,
       "other users can write to (mode 0666), is not used. Another user could have changed it, and a chmod does not "
       "shut out one who kept it open: remove it and ask whoever provided it for it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(deployment);
    test::writeWholeFile(deployment, bytesOf(content));
    ASSERT_EQ(::chmod(deployment.c_str(), c.mode), 0);
    if (c.theirs) REQUIRE_HANDING_TO_ANOTHER_USER(deployment);
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string(),
                                           "WENDREL_HOST_DEPLOYMENT_FILE=" + deployment.string()});
    HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                             {"--state-dir=" + (folder.path() / "state").string(), "--tcp-port=0", "--udp-port=0"},
                             environment);
    expectRefusedWith(host, "The host could not start: the deployment file " + deployment.string() + ", which " +
                                c.why + (c.theirs ? ", is not used." : "."));
    EXPECT_EQ(test::readWholeFile(deployment), bytesOf(content));
  }
}

// The deployment file the operator names is opened once, from "/" down
// through the folders' descriptors. A link of root's on its way is followed, as
// the folders' check follows it (HOME=/homes/u with /homes -> /data/homes, as
// some distributions have /home); another user's link on its way refuses the
// launch, and one in the file's place, in a shared folder, is not read and is
// said to be a link.
TEST_F(HeadlessHostFoldersTest, ANamedDeploymentFileIsReachedThroughLinksOfRootsOnlyAndIsNeverALink) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path data = folder.path() / "data";
  const std::filesystem::path ours = data / "homes" / "u";
  const std::filesystem::path shared = folder.path() / "shared";
  std::filesystem::create_directories(ours);
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  test::writeWholeFile(ours / "deployment.json", bytesOf(R"({"legal": {"terms": "https://example.com/terms"}})"));
  ASSERT_EQ(::chmod((ours / "deployment.json").c_str(), 0600), 0);
  giveTree(ours, user);
  // Root's when the suite runs as root, else the tester's own: no one else's.
  std::filesystem::create_directory_symlink("data/homes", folder.path() / "homes");
  std::filesystem::create_directory_symlink(ours, folder.path() / "theirs");
  std::filesystem::create_symlink(ours / "deployment.json", shared / "deployment.json");
  REQUIRE_HANDING_TO_ANOTHER_USER(folder.path() / "theirs");
  REQUIRE_HANDING_TO_ANOTHER_USER(shared / "deployment.json");
  auto launchNaming = [&](const std::filesystem::path& deployment) {
    return launchAs(user, ours, {"--state-dir=" + (ours / "state").string()},
                    {"WENDREL_HOST_DEPLOYMENT_FILE=" + deployment.string()});
  };

  auto throughRoots = launchNaming(folder.path() / "homes" / "u" / "deployment.json");
  ASSERT_TRUE(listens(*throughRoots)) << testing::PrintToString(throughRoots->lines(Stream::error));
  throughRoots->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*throughRoots), 0);
  for (const std::string& line : throughRoots->lines(Stream::error)) {
    EXPECT_EQ(line.find("deployment"), std::string::npos) << line;
  }

  auto theirLink = launchNaming(shared / "deployment.json");
  ASSERT_TRUE(listens(*theirLink)) << testing::PrintToString(theirLink->lines(Stream::error));
  theirLink->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*theirLink), 0);
  const HeadlessHostProcess::Lines said = theirLink->lines(Stream::error);
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "telemetry.deployment: The deployment file " + (shared / "deployment.json").string() +
                           " is a symbolic link, which is not followed."),
            1)
      << testing::PrintToString(said);

  auto theirLinkOnTheWay = launchNaming(folder.path() / "theirs" / "deployment.json");
  expectRefusedWith(*theirLinkOnTheWay, "The host could not start: the deployment file " +
                                            (folder.path() / "theirs" / "deployment.json").string() +
                                            " is not used: it lies under " + (folder.path() / "theirs").string() +
                                            ", a symbolic link of another user (uid " + test::anotherUid + ").");
}

// A name another user chose, in a line of ours, could end it and print a
// second line that reads as our own advice, or set the terminal's title: the
// refusals that name it show its control characters escaped, on one line.
TEST_F(HeadlessHostFoldersTest, ANameAnotherUserChoseCannotForgeALineOrReachTheTerminal) {
  const std::string name = "a\nThe host could not start: run chmod 600\r\x1b]2;title\x07";
  const std::string shown = "a\\nThe host could not start: run chmod 600\\r\\x1b]2;title\\x07";
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path theirs = folder.path() / name;
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(theirs / "state");
  test::writeWholeFile(state / name, bytesOf("theirs"));
  const std::filesystem::path deployment = folder.path() / (name + ".json");
  test::writeWholeFile(deployment, bytesOf("{}"));
  ASSERT_EQ(::chmod(deployment.c_str(), 0666), 0);
  REQUIRE_HANDING_TO_ANOTHER_USER(state / name);
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string line;
  };
  const std::string refused = "The host could not start: ";
  const std::vector<Case> cases = {
      {"a file of theirs in our folder",
       {"--state-dir=" + state.string()},
       {},
       refused + "the state folder " + state.string() + " is not used: " + state.string() + "/" + shown +
           " in it belongs to another user (uid " + test::anotherUid + ")."},
      {"the deployment file",
       {"--state-dir=" + (folder.path() / "clean").string()},
       {"WENDREL_HOST_DEPLOYMENT_FILE=" + deployment.string()},
       refused + "the deployment file " + folder.path().string() + "/" + shown +
           ".json, which other users can write to (mode 0666), is not used. Another user could have changed it, and "
           "a chmod does not shut out one who kept it open: remove it and ask whoever provided it for it again."},
      {"a folder of theirs above ours",
       {"--state-dir=" + (theirs / "state").string()},
       {},
       refused + "the state folder " + folder.path().string() + "/" + shown + "/state is not used: it lies under " +
           folder.path().string() + "/" + shown + ", which belongs to another user (uid " + test::anotherUid +
           "), so another user could put a folder of theirs in its place."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string()});
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--tcp-port=0", "--udp-port=0"});
    HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH, arguments, environment);
    expectRefusedWith(host, c.line);
    for (const std::string& line : host.lines(Stream::error)) {
      EXPECT_EQ(line.find_first_of("\r\x1b\x07"), std::string::npos) << line;
    }
  }
}

// Whoever can rename a folder above ours can put one of theirs in its place
// after the host has looked at ours. /tmp's sticky bit keeps others from
// renaming what is ours there. The line says how to close the folder where its
// owner is the user or root, and whose it is otherwise.
TEST_F(HeadlessHostFoldersTest, AHomeBelowAFolderOthersControlIsRefusedWithOneLineAndOneOfOurOwnStarts) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path theirs = folder.path() / "theirs";
  const std::filesystem::path open = folder.path() / "open";
  const std::filesystem::path ownOpen = folder.path() / "own-open";
  const std::filesystem::path shared = folder.path() / "shared";
  for (const std::filesystem::path& above : {theirs, open, ownOpen, shared}) {
    std::filesystem::create_directories(above / "me");
    giveTree(above / "me", user);
  }
  giveTree(ownOpen, user);
  for (const auto& [above, mode] :
       {std::pair{theirs, 0755}, std::pair{open, 0777}, std::pair{ownOpen, 0777}, std::pair{shared, 01777}}) {
    ASSERT_EQ(::chmod(above.c_str(), mode), 0);
  }
  REQUIRE_HANDING_TO_ANOTHER_USER(theirs);
  struct Case {
    const char* name;
    std::filesystem::path above;
    std::string why;
  };
  const std::string openToAll = "other users can write to (mode 0777) without the sticky bit";
  const std::vector<Case> cases = {
      {"a home inside another user's folder", theirs,
       "belongs to another user (uid " + test::anotherUid +
           "), so another user could put a folder of theirs in its place."},
      {"a home under an open folder of root's", open,
       openToAll + ", so another user could put a folder of theirs in its place. " +
           (user ? "Only root, its owner, can run chmod go-w " : "Run chmod go-w ") + open.string() + "."},
      {"a home under an open folder of the user's own", ownOpen,
       openToAll + ", so another user could put a folder of theirs in its place. Run chmod go-w " + ownOpen.string() +
           "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = launchAs(user, c.above / "me");
    expectRefusedWith(*host, "The host could not start: the state folder " +
                                 (c.above / "me/.local/share/Vemora").string() + " is not used: it lies under " +
                                 c.above.string() + ", which " + c.why);
    EXPECT_TRUE(std::filesystem::is_empty(c.above / "me")) << "nothing made there";
  }

  // Ours below a shared folder with the sticky bit, as homes below /tmp are;
  // what the host makes on the way is no one else's to write, whatever the umask.
  const mode_t umask = ::umask(0);
  auto host = launchAs(user, shared / "me");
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
  const std::string databaseHome =
      test::runCommand("getent passwd " + std::to_string(test::unprivilegedUid) + " | cut -d: -f6").output;
  const std::filesystem::path home = databaseHome.substr(0, databaseHome.find('\n'));
  if (!test::programUser() || home.empty() || std::filesystem::exists(home)) {
    GTEST_SKIP() << "needs root and a user " << test::unprivilegedUid << " whose home does not exist";
  }
  // As shared as /tmp, so that nobody could make a folder there.
  const std::filesystem::path temporary = folder.path() / "tmp";
  std::filesystem::create_directory(temporary);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);

  std::vector<std::string> environment = hostEnvironment();
  environment.insert(environment.end(), {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR=" + temporary.string()});
  const test::ReachablePrograms programs(test::withSiblings(VEMORA_HEADLESS_HOST_PATH, {}));
  HeadlessHostProcess host(programs["vemora-host-headless"], {"--tcp-port=0", "--udp-port=0"}, environment,
                           std::nullopt, test::programUser());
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
  EXPECT_EQ(test::permissionBits(recording.parent_path()), 0700u) << "the folder made for it";
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// Whoever opened an earlier run's recording while it was open to them (0644)
// keeps that descriptor: each run records into a new file, so the descriptor
// never sees a record of this run.
TEST_F(HeadlessHostFoldersTest, AnEarlierRecordingOpenedBeforeTheStartSeesNoRecordOfThisRun) {
  const std::filesystem::path recording = folder.path() / "events.jsonl";
  const Bytes earlier = bytesOf("{\"ts\":1,\"event\":\"an earlier run\"}\n");
  test::writeWholeFile(recording, earlier);
  ASSERT_EQ(::chmod(recording.c_str(), 0644), 0);
  const FileDescriptor openedBefore(::open(recording.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(openedBefore);

  auto host = launchRecording(recording, 022);
  ASSERT_TRUE(pairAndPressAKey(*host));
  const std::vector<std::string> texts = test::recordedTexts(recording);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "key:4:down:0"), texts.end()) << testing::PrintToString(texts);
  EXPECT_EQ(stateOf(recording).permissions, 0600u);
  Bytes seen(4096);
  const ssize_t count = ::pread(openedBefore.get(), seen.data(), seen.size(), 0);
  ASSERT_GE(count, 0);
  seen.resize(static_cast<std::size_t>(count));
  EXPECT_EQ(seen, earlier) << std::string(seen.begin(), seen.end());
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// A recording path that another user could change records nothing, and one
// line says why: their file at the path (in a folder shared as /tmp is, where
// only its owner may replace it), their folder on the way, or their link on the
// way into a folder of ours that only we may enter, where a folder is missing.
// Nothing is made or changed there, and the host still serves.
TEST_F(HeadlessHostFoldersTest, ARecordingPathAnotherUserCouldChangeRecordsNothingAndSaysWhyOnce) {
  const std::filesystem::path shared = folder.path() / "shared";
  const std::filesystem::path theirs = folder.path() / "theirs";
  const std::filesystem::path ours = folder.path() / "ours";
  for (const auto& [made, mode] : {std::pair{shared, 01777}, std::pair{theirs, 0755}, std::pair{ours, 0700}}) {
    std::filesystem::create_directory(made);
    ASSERT_EQ(::chmod(made.c_str(), mode), 0);
  }
  test::writeWholeFile(shared / "events.jsonl", bytesOf("their own notes\n"));
  ASSERT_EQ(::chmod((shared / "events.jsonl").c_str(), 0666), 0);
  std::filesystem::create_directory_symlink(ours, shared / "link");
  for (const std::filesystem::path& given : {shared / "events.jsonl", theirs, shared / "link"}) {
    REQUIRE_HANDING_TO_ANOTHER_USER(given);
  }
  struct Case {
    const char* name;
    std::filesystem::path recording;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"their file", shared / "events.jsonl", "belongs to another user (uid " + test::anotherUid + ")"},
      {"their folder", theirs / "events.jsonl",
       "lies under " + theirs.string() + ", which belongs to another user (uid " + test::anotherUid + "),"},
      {"their link into our folder", shared / "link" / "missing" / "events.jsonl",
       "lies under " + (shared / "link").string() + ", a symbolic link of another user (uid " + test::anotherUid +
           "),"},
  };
  // What each folder holds: names, owners, modes and contents.
  auto held = [&] {
    std::vector<std::string> entries;
    for (const std::filesystem::path& each : {shared, theirs, ours}) {
      for (const auto& entry : std::filesystem::directory_iterator(each)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        entries.push_back(entry.path().string() + " " + std::to_string(status.st_uid) + " " +
                          std::to_string(status.st_mode) + " " +
                          (entry.is_symlink() ? "" : testing::PrintToString(test::readWholeFile(entry.path()))));
      }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const std::vector<std::string> before = held();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = launchRecording(c.recording, 0);
    EXPECT_TRUE(pairAndPressAKey(*host)) << "the host no longer serves";
    host->signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(*host), 0);
    const HeadlessHostProcess::Lines said = host->lines(Stream::error);
    const std::string refusal = "The event recording " + c.recording.string() + " " + c.why + " and is not written.";
    EXPECT_EQ(std::count(said.begin(), said.end(), refusal), 1) << testing::PrintToString(said);
    EXPECT_EQ(held(), before);
  }
}

// A state folder that cannot be looked at is named with what the system said,
// not as lying under itself.
TEST_F(HeadlessHostFoldersTest, AStateFolderThatCannotBeMadeIsRefusedInAPlainSentence) {
  const std::filesystem::path state = folder.path() / std::string(300, 'a');
  auto host = launch({"--state-dir=" + state.string()});
  expectRefusedWith(*host, "The host could not start: the state folder " + state.string() +
                               " cannot be created: File name too long.");
}

// What could still refuse the launch, the host's key and the phones it trusts,
// is read before anything is changed: a refused launch leaves an earlier run's
// recording and the copies a killed run left as they were. Each line names the
// file and what to do about it; a file that is none (a FIFO) is named in a
// plain sentence.
TEST_F(HeadlessHostFoldersTest, ALaunchRefusedForTheKeyOrTheTrustedPhonesChangesNothingFirst) {
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  const std::filesystem::path devices = state / "trusted-devices.json";
  const std::filesystem::path leftover = state / ".trusted-devices.json.AbC123";
  const std::filesystem::path recording = folder.path() / "events.jsonl";
  const Bytes earlier = bytesOf("{\"ts\":1,\"event\":\"an earlier run\"}\n");
  const std::string refused = "The host could not start: ";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string starts;
    std::string ends;
  };
  const std::vector<Case> cases = {
      {"a key others could read",
       [&] {
         test::writeWholeFile(key, Bytes(97, 0x04));
         ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
       },
       refused + "the state folder " + state.string() + " is not used: " + key.string() +
           " in it can be read by other users (mode 0644). ",
       " remove it to make a new key and pair the phones again."},
      {"a damaged key",
       [&] {
         test::writeWholeFile(key, Bytes(97, 0x04));
         ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
       },
       refused + "Could not load host private key from state: the file " + key.string() +
           " does not hold a P-256 key (",
       "). Restore it from a backup, or remove it to make a new key and pair the phones again."},
      {"a key that is a FIFO", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
       refused + "the file " + key.string() + " is not used: it is a FIFO, not a regular file.", ""},
      {"trusted phones that are not a device file", [&] { test::writeWholeFile(devices, bytesOf("not json")); },
       refused + "The trusted-device file " + devices.string() + " is invalid: not valid JSON (at byte ",
       "). Restore it from a backup, or remove it and pair the phones again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(key.parent_path());
    ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(key.parent_path().c_str(), 0700), 0);
    test::writeWholeFile(leftover, bytesOf("stale"));
    ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);
    test::writeWholeFile(recording, earlier);
    ASSERT_EQ(::chmod(recording.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(recording.c_str(), &before), 0);
    c.make();

    auto host = launchRecording(recording, 077);
    EXPECT_EQ(exitStatusOf(*host), 1);
    const HeadlessHostProcess::Lines said = host->lines(Stream::error);
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_TRUE(said[0].starts_with(c.starts)) << said[0];
    EXPECT_TRUE(said[0].ends_with(c.ends)) << said[0];
    EXPECT_TRUE(host->lines(Stream::output).empty()) << "no address, no pairing code";
    struct stat after {};
    ASSERT_EQ(::stat(recording.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the earlier recording was replaced";
    EXPECT_EQ(test::readWholeFile(recording), earlier);
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "the copy a killed run left was removed";
  }
}

// In a shared folder (/tmp) another user may take the name of a folder the
// recording needs between the host's look and its mkdir: the host then finds
// their folder there, does not enter it, and says so.
TEST_F(HeadlessHostFoldersTest, AFolderNameAnotherUserTakesFirstInASharedFolderIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const std::filesystem::path shared = folder.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::filesystem::path theirs = shared / "taken";
  const std::filesystem::path recording = theirs / "more" / "events.jsonl";
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = hostEnvironment();
  environment.insert(environment.end(),
                     {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string(),
                      std::string("LD_PRELOAD=") + VEMORA_TAKEN_FOLDER_NAME_PATH, "VEMORA_TEST_TAKEN_FOLDER=taken",
                      // The sanitizer's runtime then comes second, which it allows when told.
                      "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
                          ":verify_asan_link_order=0"});
  HeadlessHostProcess host(VEMORA_HEADLESS_HOST_PATH,
                           {"--state-dir=" + (folder.path() / "state").string(), "--dry-run-input",
                            "--record-events=" + recording.string(), "--tcp-port=0", "--udp-port=0"},
                           environment);
  EXPECT_TRUE(pairAndPressAKey(host)) << "the host no longer serves";
  host.signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(host), 0);
  struct stat taken {};
  ASSERT_EQ(::lstat(theirs.c_str(), &taken), 0) << "the other user did not take the name";
  EXPECT_EQ(taken.st_uid, test::anotherUser);
  EXPECT_TRUE(std::filesystem::is_empty(theirs)) << "something was made in their folder";
  const HeadlessHostProcess::Lines said = host.lines(Stream::error);
  const std::string refusal = "The event recording " + recording.string() + " lies under " + theirs.string() +
                              ", which belongs to another user (uid " + test::anotherUid + "), and is not written.";
  EXPECT_EQ(std::count(said.begin(), said.end(), refusal), 1) << testing::PrintToString(said);
}

// A recording path that is no file of ours to replace, or where we cannot
// write, records nothing, and one plain line says why; the host still serves.
TEST_F(HeadlessHostFoldersTest, ARecordingPathThatIsNoFileOfOursToReplaceRecordsNothingAndSaysSoInOneLine) {
  const std::filesystem::path ours = folder.path() / "ours";
  const std::filesystem::path closed = folder.path() / "closed";
  const std::filesystem::path target = ours / "notes.txt";
  std::filesystem::create_directory(ours);
  std::filesystem::create_directory(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0500), 0);
  test::writeWholeFile(target, bytesOf("my notes\n"));
  std::filesystem::create_symlink(target, ours / "our-link.jsonl");
  std::filesystem::create_symlink(target, ours / "their-link.jsonl");
  ASSERT_EQ(::mkfifo((ours / "fifo.jsonl").c_str(), 0600), 0);
  test::writeWholeFile(ours / "file", bytesOf("a file, not a folder\n"));
  REQUIRE_HANDING_TO_ANOTHER_USER(ours / "their-link.jsonl");
  struct Case {
    const char* name;
    std::filesystem::path recording;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"our link", ours / "our-link.jsonl", "is a symbolic link"},
      {"another user's link", ours / "their-link.jsonl",
       "is a symbolic link of another user (uid " + test::anotherUid + ")"},
      {"a FIFO", ours / "fifo.jsonl", "is a FIFO"},
      {"below a file", ours / "file" / "events.jsonl",
       "lies in " + (ours / "file").string() + ", which cannot be opened (Not a directory),"},
      {"in a folder we cannot write", closed / "events.jsonl", "cannot be created (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--state-dir=" + (folder.path() / "state").string(), "--dry-run-input",
                                          "--record-events=" + c.recording.string(), "--tcp-port=0", "--udp-port=0"};
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string()});
    // Root writes every folder: without that power it meets the folder's mode
    // as any user does.
    arguments.insert(arguments.begin(),
                     {"--bounding-set=-dac_override,-dac_read_search", "--", VEMORA_HEADLESS_HOST_PATH});
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    HeadlessHostProcess host("/usr/bin/setpriv", arguments, environment);
    EXPECT_TRUE(pairAndPressAKey(host)) << "the host no longer serves";
    host.signal(SIGTERM);
    EXPECT_EQ(exitStatusOf(host), 0);
    const HeadlessHostProcess::Lines said = host.lines(Stream::error);
    const std::string refusal = "The event recording " + c.recording.string() + " " + c.why + " and is not written.";
    EXPECT_EQ(std::count(said.begin(), said.end(), refusal), 1) << testing::PrintToString(said);
    EXPECT_EQ(test::readWholeFile(target), bytesOf("my notes\n"));
    EXPECT_TRUE(std::filesystem::is_empty(closed));
  }
}

// A key others could write (an old umask, or an ACL) may have been opened for
// writing by another user, who keeps that descriptor through any chmod and can
// put a key of theirs in it whenever they like: the host never rewrites it. The
// user does what the refusal says, and the host then never serves a key written
// through that descriptor.
TEST_F(HeadlessHostFoldersTest, AKeyOthersCouldWriteIsToBeRemovedAndDoingAsTheLineSaysServesNoKeyTheyWriteLater) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path home = folder.path() / "home";
  const std::filesystem::path state = home / "state";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  std::filesystem::create_directories(home);
  giveTree(home, user);
  {
    auto first = launchAs(user, home, {"--state-dir=" + state.string()});
    ASSERT_TRUE(listens(*first)) << testing::PrintToString(first->lines(Stream::error));
    first->signal(SIGTERM);
    ASSERT_EQ(exitStatusOf(*first), 0);
  }
  ASSERT_EQ(::chmod(key.c_str(), 0602), 0);
  const FileDescriptor keptOpen(::open(key.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(keptOpen);

  auto refused = launchAs(user, home, {"--state-dir=" + state.string()});
  expectRefusedWith(*refused, "The host could not start: the state folder " + state.string() +
                                  " is not used: " + key.string() +
                                  " in it can be written by other users (mode 0602). Another user could have put a key "
                                  "of their own in it, and a chmod does not shut out one who kept it open: remove it "
                                  "to make a new key and pair the phones again.");
  const HeadlessHostProcess::Lines said = refused->lines(Stream::error);
  ASSERT_FALSE(said.empty());
  if (said[0].find("Make it 0600") != std::string::npos) {
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  } else if (said[0].find("remove it") != std::string::npos) {
    std::filesystem::remove(key);
  }
  const P256PrivateKey theirs = P256PrivateKey::generate();
  const Bytes written = theirs.x963Representation();
  ASSERT_EQ(::pwrite(keptOpen.get(), written.data(), written.size(), 0), ssize_t(written.size()));

  auto host = launchAs(user, home, {"--state-dir=" + state.string()});
  std::optional<test::HostAnnouncement> announced = test::waitForAnnouncement(*host, 30s);
  ASSERT_TRUE(announced) << testing::PrintToString(host->lines(Stream::error));
  EXPECT_NE(announced->code.spkiSHA256,
            hexString(sha256(HostIdentityStore::p256SubjectPublicKeyInfo(theirs.publicPoint()))))
      << "the host serves the key the other user wrote";
  host->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*host), 0);
}

// With umask 002 and a group of the user's own (a default of several
// distributions), another program makes ~/.config 0775 and a settings file
// 0664: no one else can write them, so the host starts. Another member in that
// group, or an ACL that lets another user write, and the same folder and file
// are others' to change again.
TEST_F(HeadlessHostFoldersTest, AFolderOfAGroupThatIsTheUsersAloneIsTakenAndOneOthersAreInOrAnAclNamesIsNot) {
  test::TemporaryAccount account;
  REQUIRE_TEMPORARY_ACCOUNT(account);
  const std::filesystem::path home = folder.path() / "home";
  const std::filesystem::path settings = home / ".config/Vemora/org.vemora.host.json";
  std::filesystem::create_directories(home / ".local/share");
  std::filesystem::create_directories(settings.parent_path());
  test::writeWholeFile(settings, bytesOf("{}"));
  giveTree(home, account.user());
  ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
  for (const char* made : {".config", ".local", ".local/share"}) ASSERT_EQ(::chmod((home / made).c_str(), 0775), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);
  const std::string refused = "The host could not start: the ";
  auto openTo = [&](const char* role, const std::filesystem::path& above, const char* below) {
    return refused + role + " " + (home / below).string() + " is not used: it lies under " + above.string() +
           ", which other users can write to (mode 0775) without the sticky bit, so another user could put a "
           "folder of theirs in its place. Run chmod go-w " +
           above.string() + ".";
  };

  auto alone = launchAs(account.user(), home);
  ASSERT_TRUE(listens(*alone)) << testing::PrintToString(alone->lines(Stream::error));
  alone->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*alone), 0);

  ASSERT_EQ(test::runCommand("setfacl -m u:" + test::anotherUid + ":rwx " + (home / ".config").string()).exitStatus, 0);
  auto acl = launchAs(account.user(), home);
  expectRefusedWith(*acl, openTo("settings folder", home / ".config", ".config/Vemora"));
  ASSERT_EQ(test::runCommand("setfacl -b " + (home / ".config").string()).exitStatus, 0);

  ASSERT_TRUE(account.listInGroup("daemon"));
  auto shared = launchAs(account.user(), home);
  EXPECT_EQ(exitStatusOf(*shared), 1);
  EXPECT_EQ(shared->lines(Stream::error),
            (HeadlessHostProcess::Lines{
                openTo("state folder", home / ".local/share", ".local/share/Vemora"),
                openTo("state folder", home / ".local", ".local/share/Vemora"),
                openTo("settings folder", home / ".config", ".config/Vemora"),
                refused + "settings folder " + settings.parent_path().string() + " is not used: " + settings.string() +
                    " in it can be written by other users (mode 0664). Another user could have changed the settings "
                    "in it, and a chmod does not shut out one who kept it open: remove it, and the settings return "
                    "to their defaults."}));
}

// After chmod -R 777 ~ every problem is named in the one launch, a line each,
// so that the user mends them all before starting again; a folder above both
// the state and the settings folder is named once. Far more problems show as
// ten lines and a count.
TEST_F(HeadlessHostFoldersTest, EveryProblemTheLaunchFindsIsNamedInOneLaunchALineEachUpToTen) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path home = folder.path() / "home";
  const std::filesystem::path state = home / ".local/share/Vemora";
  const std::filesystem::path settings = home / ".config/Vemora";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  std::filesystem::create_directories(key.parent_path());
  std::filesystem::create_directories(settings);
  test::writeWholeFile(key, Bytes(97, 0x04));
  test::writeWholeFile(state / "trusted-devices.json", bytesOf(plantedDevices));
  test::writeWholeFile(settings / "org.vemora.host.json", bytesOf("{}"));
  giveTree(home, user);
  ASSERT_EQ(test::runCommand("chmod -R 777 " + home.string()).exitStatus, 0);

  auto host = launchAs(user, home);
  EXPECT_EQ(exitStatusOf(*host), 1);
  const std::string refused = "The host could not start: ";
  auto openAbove = [&](const std::string& named, const std::filesystem::path& above) {
    return refused + named + " is not used: it lies under " + above.string() +
           ", which other users can write to (mode 0777) without the sticky bit, so another user could put a folder "
           "of theirs in its place. Run chmod go-w " +
           above.string() + ".";
  };
  const std::string stateFolder = "the state folder " + state.string();
  const std::string settingsFolder = "the settings folder " + settings.string();
  EXPECT_EQ(
      host->lines(Stream::error),
      (HeadlessHostProcess::Lines{
          openAbove(stateFolder, home / ".local/share"), openAbove(stateFolder, home / ".local"),
          openAbove(stateFolder, home),
          refused + stateFolder + " is not used: " + key.string() +
              " in it can be read and written by other users (mode 0777). Another user could have put a key of their "
              "own in it, and a chmod does not shut out one who kept it open: remove it to make a new key and pair "
              "the phones again.",
          refused + stateFolder + " is not used: " + (state / "trusted-devices.json").string() +
              " in it can be written by other users (mode 0777). Another user could have added a phone to it: remove "
              "it and pair the phones again.",
          openAbove(settingsFolder, home / ".config"),
          refused + settingsFolder + " is not used: " + (settings / "org.vemora.host.json").string() +
              " in it can be written by other users (mode 0777). Another user could have changed the settings in it, "
              "and a chmod does not shut out one who kept it open: remove it, and the settings return to their "
              "defaults."}));
  EXPECT_TRUE(host->lines(Stream::output).empty()) << "no address, no pairing code";
  EXPECT_EQ(test::permissionBits(state), 0777u) << "a refused launch changes nothing";

  ASSERT_EQ(test::runCommand("chmod -R go-w " + home.string()).exitStatus, 0);
  for (int planted = 0; planted < 13; ++planted) {
    test::writeWholeFile(state / ("planted-" + std::to_string(planted)), bytesOf("theirs"));
    REQUIRE_HANDING_TO_ANOTHER_USER(state / ("planted-" + std::to_string(planted)));
  }
  std::filesystem::remove(key);
  auto many = launchAs(user, home);
  EXPECT_EQ(exitStatusOf(*many), 1);
  const HeadlessHostProcess::Lines said = many->lines(Stream::error);
  ASSERT_EQ(said.size(), 11u) << testing::PrintToString(said);
  EXPECT_EQ(said.back(), refused + "3 more problems were found, which are named once these are mended.");

  // Eleven: one more.
  for (int planted : {11, 12}) std::filesystem::remove(state / ("planted-" + std::to_string(planted)));
  auto oneMore = launchAs(user, home);
  EXPECT_EQ(exitStatusOf(*oneMore), 1);
  const HeadlessHostProcess::Lines saidOfOne = oneMore->lines(Stream::error);
  ASSERT_EQ(saidOfOne.size(), 11u) << testing::PrintToString(saidOfOne);
  EXPECT_EQ(saidOfOne.back(), refused + "1 more problem was found, which is named once these are mended.");
}

// A file system that keeps no modes (a FAT drive; bindfs --chmod-ignore) says
// yes to 0600 and leaves the key open to all: the host would make a key
// others can read, serve it, and refuse it at every launch after. The mode of
// what was written is looked at before the key is used, and the line says
// plainly why the key cannot be kept there. Where no such mount can be made,
// a stand-in for the file system takes its place.
TEST_F(HeadlessHostFoldersTest, AStateFolderThatKeepsNoFileModesGetsNoKeyAndTheLineSaysWhy) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path home = folder.path() / "home";
  const std::filesystem::path drive = folder.path() / "drive";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(drive);
  giveTree(home, user);
  giveTree(drive, user);
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions =
      "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") + ":verify_asan_link_order=0";
  struct Case {
    std::string name;
    std::string kept;  // the mode every file keeps there
    std::vector<std::string> environment;
  };
  std::vector<Case> cases;
  const test::ReachablePrograms standIn({VEMORA_MODELESS_FOLDER_PATH});
  for (const char* mode : {"0644", "0755"}) {
    cases.push_back(
        {std::string("a stand-in keeping files at ") + mode,
         mode,
         {"LD_PRELOAD=" + standIn[std::filesystem::path(VEMORA_MODELESS_FOLDER_PATH).filename().string()].string(),
          "VEMORA_TEST_MODELESS_FOLDER=" + drive.string(), std::string("VEMORA_TEST_MODELESS_MODE=") + mode,
          asanOptions}});
  }
  // The real thing, where it can be mounted.
  const std::filesystem::path mounted = folder.path() / "mounted";
  if (::geteuid() == 0 && std::filesystem::exists("/usr/bin/bindfs") && std::filesystem::exists("/dev/fuse")) {
    std::filesystem::create_directories(mounted);
    if (test::runCommand("bindfs -o chmod-ignore,allow_other --perms=a=r:u+w:a+X " + drive.string() + " " +
                         mounted.string() + " 2>&1")
            .exitStatus == 0) {
      cases.push_back({"bindfs --chmod-ignore", "0644", {}});
    }
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { test::runCommand("fusermount -u " + at.string() + " 2>/dev/null"); }
  } unmounted{mounted};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path state = (c.environment.empty() ? mounted : drive) / "state";
    std::filesystem::remove_all(drive / "state");
    auto host = launchAs(user, home, {"--state-dir=" + state.string()}, c.environment);
    expectRefusedWith(*host, "The host could not start: the folder " + (state / "identity").string() +
                                 " keeps no file modes: a file set to 0600 there reads back as " + c.kept +
                                 ", so the host's key cannot be kept there.");
    EXPECT_TRUE(std::filesystem::is_empty(drive / "state" / "identity")) << "a key was left there";
  }
}

// A drive that keeps no modes (FAT mounted with umask=000) lets everyone
// write to its folders, and no chmod changes that: the line for a folder on it
// above ours says where the folder can be kept instead. Where no such drive can
// be mounted, a stand-in for its file system takes its place.
TEST_F(HeadlessHostFoldersTest, AFolderAboveOursOnADriveThatKeepsNoModesGetsNoChmodAdvice) {
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path home = folder.path() / "home";
  const std::filesystem::path drive = folder.path() / "drive";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(drive);
  giveTree(home, user);
  giveTree(drive, user);
  ASSERT_EQ(::chmod(drive.c_str(), 0777), 0);
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const test::ReachablePrograms standIn({VEMORA_MODELESS_FOLDER_PATH});
  const std::filesystem::path state = drive / "state";
  auto host = launchAs(
      user, home, {"--state-dir=" + state.string()},
      {"LD_PRELOAD=" + standIn[std::filesystem::path(VEMORA_MODELESS_FOLDER_PATH).filename().string()].string(),
       "VEMORA_TEST_MODELESS_FOLDER=" + drive.string(),
       "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
           ":verify_asan_link_order=0"});
  expectRefusedWith(*host, "The host could not start: the state folder " + state.string() +
                               " is not used: it lies under " + drive.string() +
                               ", which other users can write to (mode 0777) without the sticky bit, so another user "
                               "could put a folder of theirs in its place. " +
                               drive.string() +
                               " lies on a file system that keeps no modes (FAT), so no chmod changes that: keep the "
                               "folder on another file system, or mount this one with umask=077.");
}

// A full disk is said in a sentence of ours naming the key itself, not in the
// library's words naming a temporary copy. Only root can mount the small file
// system that fills.
TEST_F(HeadlessHostFoldersTest, AFullDiskIsSaidOfTheKeyItselfInAPlainSentence) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a file system to fill";
  const std::optional<test::ProgramUser> user = test::programUser();
  const std::filesystem::path disk = folder.path() / "disk";
  std::filesystem::create_directories(disk);
  ASSERT_EQ(test::runCommand("mount -t tmpfs -o size=64k tmpfs " + disk.string()).exitStatus, 0);
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { test::runCommand("umount -l " + at.string()); }
  } unmounted{disk};
  test::runCommand("dd if=/dev/zero of=" + (disk / "filler").string() + " bs=4k 2>/dev/null");
  giveTree(disk, user);
  const std::filesystem::path state = disk / "state";
  auto host = launchAs(user, folder.path() / "home", {"--state-dir=" + state.string()});
  expectRefusedWith(*host, "The host could not start: the file " +
                               (state / "identity" / "host-private-key.p256.x963").string() +
                               " cannot be written: No space left on device.");
  EXPECT_TRUE(std::filesystem::is_empty(state / "identity")) << "a temporary copy was left";
}

}  // namespace
}  // namespace vemora
