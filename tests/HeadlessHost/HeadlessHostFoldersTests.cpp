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
#include "MacHostPlatform/support/EventRecording.hpp"
#include "support/AnotherUser.hpp"
#include "support/IoThreadPool.hpp"
#include "support/RunCommand.hpp"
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
       " Make it 0600 if no one else could have read it, or remove it to make a new key and pair the phones again."},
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
                                 " is not used: " + c.file.string() + " in it belongs to another user (uid " +
                                 test::anotherUid + ")." + c.advice);
    struct stat planted {};
    ASSERT_EQ(::lstat(c.file.c_str(), &planted), 0) << "nothing removed";
    EXPECT_EQ(planted.st_uid, test::anotherUser);
    EXPECT_EQ(test::readWholeFile(c.file), bytesOf(c.content));
  }
}

// A file of ours that another user could have written (an old umask of 0, or
// their hard link to it), or a key they could have read (a backup restored under
// umask 022), is not read: the host does not start, says why in one line and
// leaves the file as it was. Nothing is served, so a phone they wrote into the
// file resumes nothing, and no certificate carries a key they may hold. The
// line leads to the safe fix: a key others could write they could also read
// (and said so), and is to be made 0600 only if no one else could have read it;
// trusted phones others could write may hold a phone of theirs.
TEST_F(HeadlessHostFoldersTest, AFileOfOursThatOthersCouldWriteOrReadStopsTheLaunchWithOneLineAndIsLeftAsItWas) {
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  const std::filesystem::path devices = state / "trusted-devices.json";
  const std::filesystem::path settings = config() / "Vemora" / "org.vemora.host.json";
  const std::filesystem::path queue = state / "analytics" / "phc_" / "queue.jsonl";
  const std::string stateRefusal = "The host could not start: the state folder " + state.string() + " is not used: ";
  const std::string keyAdvice =
      ". Make it 0600 if no one else could have read it, or remove it to make a new key and pair the phones again.";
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
      {"trusted phones the group could write", devices, plantedDevices, 0620, false,
       stateRefusal + devices.string() + " in it can be written by other users (mode 0620)" + devicesAdvice},
      {"trusted phones under a second name", devices, plantedDevices, 0600, true,
       stateRefusal + devices.string() + " in it has 2 names" + devicesAdvice},
      {"settings others could write", settings, R"({"hasCompletedOnboarding": true})", 0620, false,
       "The host could not start: the settings folder " + settings.parent_path().string() +
           " is not used: " + settings.string() + " in it can be written by other users (mode 0620)."},
      {"an analytics queue others could write", queue, "{}\n", 0666, false,
       stateRefusal + queue.string() + " in it can be written by other users (mode 0666)."},
  };
  for (const mode_t mode : {0644, 0666, 0664, 0660, 0646}) {
    cases.push_back({"a key others could read", key, std::string(97, '\x04'), mode, false,
                     stateRefusal + key.string() + " in it can be read by other users (mode 0" +
                         (std::ostringstream() << std::oct << mode).str() + ")" + keyAdvice});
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
      {"ours, writable by others", 0666, false, "other users can write to (mode 0666)"},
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
                                c.why + ", is not used.");
    EXPECT_EQ(test::readWholeFile(deployment), bytesOf(content));
  }
}

// The deployment file the operator names is opened once, from "/" down
// through the folders' descriptors, following no link: another user's link in
// a shared folder, which they could point at any file between a look and a
// read, is not read, and a link on the way is refused.
TEST_F(HeadlessHostFoldersTest, ANamedDeploymentFileIsReadFollowingNoLink) {
  const std::filesystem::path ours = folder.path() / "ours";
  const std::filesystem::path shared = folder.path() / "shared";
  std::filesystem::create_directory(ours);
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  test::writeWholeFile(ours / "deployment.json", bytesOf(R"({"legal": {"terms": "https://example.com/terms"}})"));
  ASSERT_EQ(::chmod((ours / "deployment.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(ours / "deployment.json", shared / "deployment.json");
  std::filesystem::create_directory_symlink(ours, folder.path() / "linked");
  REQUIRE_HANDING_TO_ANOTHER_USER(shared / "deployment.json");
  auto launchNaming = [&](const std::filesystem::path& deployment) {
    std::vector<std::string> environment = hostEnvironment();
    environment.insert(environment.end(), {"XDG_DATA_HOME=" + data().string(), "XDG_CONFIG_HOME=" + config().string(),
                                           "WENDREL_HOST_DEPLOYMENT_FILE=" + deployment.string()});
    return std::make_unique<HeadlessHostProcess>(
        VEMORA_HEADLESS_HOST_PATH,
        std::vector<std::string>{"--state-dir=" + (folder.path() / "state").string(), "--tcp-port=0", "--udp-port=0"},
        environment);
  };

  auto theirLink = launchNaming(shared / "deployment.json");
  ASSERT_TRUE(listens(*theirLink)) << "the host did not listen";
  theirLink->signal(SIGTERM);
  EXPECT_EQ(exitStatusOf(*theirLink), 0);
  const HeadlessHostProcess::Lines said = theirLink->lines(Stream::error);
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "telemetry.deployment: The deployment file " + (shared / "deployment.json").string() +
                           " is not a readable file."),
            1)
      << testing::PrintToString(said);

  auto linkOnTheWay = launchNaming(folder.path() / "linked" / "deployment.json");
  expectRefusedWith(*linkOnTheWay, "The host could not start: the deployment file " +
                                       (folder.path() / "linked" / "deployment.json").string() +
                                       " is not used: it lies under " + (folder.path() / "linked").string() +
                                       ", a symbolic link, which is not followed.");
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
           ".json, which other users can write to (mode 0666), is not used."},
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
      {"a home inside another user's folder", theirs, "belongs to another user (uid " + test::anotherUid + ")"},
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
// recording and the copies a killed run left as they were. A file that is none
// (a FIFO) is named in a plain sentence.
TEST_F(HeadlessHostFoldersTest, ALaunchRefusedForTheKeyOrTheTrustedPhonesChangesNothingFirst) {
  const std::filesystem::path state = folder.path() / "state";
  const std::filesystem::path key = state / "identity" / "host-private-key.p256.x963";
  const std::filesystem::path devices = state / "trusted-devices.json";
  const std::filesystem::path leftover = state / ".trusted-devices.json.AbC123";
  const std::filesystem::path recording = folder.path() / "events.jsonl";
  const Bytes earlier = bytesOf("{\"ts\":1,\"event\":\"an earlier run\"}\n");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"a key others could read",
       [&] {
         test::writeWholeFile(key, Bytes(97, 0x04));
         ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
       },
       std::nullopt},
      {"a key that is a FIFO", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
       "The host could not start: the file " + key.string() + " is not used: it is a FIFO, not a regular file."},
      {"trusted phones that are not a device file", [&] { test::writeWholeFile(devices, bytesOf("not json")); },
       std::nullopt},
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
    EXPECT_EQ(said.size(), 1u) << testing::PrintToString(said);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.back().starts_with("The host could not start: ")) << said.back();
    if (c.line) {
      EXPECT_EQ(said.back(), *c.line);
    }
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

}  // namespace
}  // namespace vemora
