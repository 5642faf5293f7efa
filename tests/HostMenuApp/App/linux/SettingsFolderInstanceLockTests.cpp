/*
 * Tests the single-instance lock kept in a settings folder on Linux. Lock::claim either becomes
 * the first launch, holding an owner-only folder, a lock file and a listening socket, or it
 * connects to the first and waits up to a patience for an answer. The first answers from the Qt
 * event loop through serveHandovers, whose callback brings its window forward. Later launches run
 * on threads of their own while the test thread turns the loop. The cases cover stale files,
 * symlinks, socket paths too long for an address, loose lock-file modes, bursts of launches and
 * unusable folders, each ending in one Outcome and, on failure, a one-line problem that names the
 * folder.
 */
#include "HostMenuApp/App/linux/SettingsFolderInstanceLock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "Base/Support/FileDescriptor.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Lock = SettingsFolderInstanceLock;
using Outcome = Lock::Outcome;

// Patience for launches that are meant to give up: long enough for a loaded
// machine to connect, short enough to keep the tests quick.
constexpr auto shortPatience = 500ms;

sockaddr_un socketAddress(const std::filesystem::path& path) {
  // Zero-filled so the bytes after the path are clear; the path is copied with its terminating NUL
  // for the direct socket calls that bypass the lock.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  return address;
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  // lstat reports a symlink's own mode rather than its target's, which the link test relies on; on
  // failure the zeroed mode is returned after the failure is recorded.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

class SettingsFolderInstanceLockTest : public ::testing::Test {
 protected:
  // A later launch, made on a thread of its own while this one runs the event
  // loop that answers it.
  Lock::Claim laterLaunch(const std::filesystem::path& at, std::chrono::milliseconds patience = Lock::defaultPatience) {
    // Lock::claim blocks until it is answered, and the answer needs this thread's event loop, so
    // the claim runs on another thread while this one pumps events until the future is ready,
    // allowing 10 s beyond the patience.
    auto claimed = std::async(std::launch::async, [&] { return Lock::claim(at, patience); });
    EXPECT_TRUE(
        test::processEventsUntil([&] { return claimed.wait_for(0s) == std::future_status::ready; }, patience + 10s));
    return claimed.get();
  }

  // Counts the hand-overs the first was asked for.
  void serve(Lock& first) {
    // The callback runs on each hand-over the first serves; context is the QObject the serving is
    // tied to.
    first.serveHandovers(context, [this] { ++handovers; });
  }

  std::unique_ptr<QApplication> application = test::makeOffscreenApplication();
  test::TemporaryDirectory home;
  // Two levels below the temporary home, so claim must create the missing parents.
  std::filesystem::path folder = home.path() / "config" / "Vemora";
  QObject context;
  int handovers = 0;
};

TEST_F(SettingsFolderInstanceLockTest, TheFirstLaunchHoldsAPrivateFolderAndEachLaterOneHandsOverToIt) {
  Lock::Claim first = Lock::claim(folder);
  ASSERT_EQ(first.outcome, Outcome::first);
  ASSERT_TRUE(first.lock);
  EXPECT_EQ(first.problem, "");
  // Only the owner may enter the folder or use the socket.
  EXPECT_EQ(modeOf(folder) & 0777, 0700u);
  EXPECT_EQ(modeOf(folder / Lock::socketFileName) & 0777, 0600u);
  serve(*first.lock);

  // Two launches in a row show that the first keeps serving after its first answer; the count is
  // read once each claim has returned.
  for (int launch = 1; launch <= 2; ++launch) {
    Lock::Claim later = laterLaunch(folder);
    EXPECT_EQ(later.outcome, Outcome::handedOver);
    EXPECT_FALSE(later.lock);
    EXPECT_EQ(handovers, launch) << "the first brings its window forward before it answers";
  }

  // Dropping the lock removes the socket file and frees the lock file, so the next claim becomes
  // the first again.
  first.lock.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / Lock::socketFileName)) << "the first takes its socket along";
  Lock::Claim next = Lock::claim(folder);
  EXPECT_EQ(next.outcome, Outcome::first) << "the lock goes with the first";
}

TEST_F(SettingsFolderInstanceLockTest, AFirstThatDoesNotAnswerIsGivenUpOnAfterThePatienceWithOneLineSayingWhy) {
  struct Case {
    const char* name;
    // Holds the lock the way such a first does, for as long as it lives.
    std::function<std::shared_ptr<void>()> holdLock;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"it listens but its event loop never answers",
       [&]() -> std::shared_ptr<void> { return std::shared_ptr<Lock>(Lock::claim(folder).lock.release()); },
       "did not answer within 1 s"},
      {"it holds the lock without listening",
       [&]() -> std::shared_ptr<void> {
         // Takes the lock file's flock directly and creates no socket; the deleter closes the
         // descriptor, which releases the flock.
         std::filesystem::create_directories(folder);
         auto fd = std::make_shared<int>(::open((folder / Lock::lockFileName).c_str(), O_RDWR | O_CREAT, 0600));
         EXPECT_EQ(::flock(*fd, LOCK_EX), 0);
         return std::shared_ptr<void>(fd.get(), [fd](void*) { ::close(*fd); });
       },
       "is not listening for a new launch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives until the end of the iteration, so each case releases its lock before the next one
    // starts.
    std::shared_ptr<void> holder = c.holdLock();
    Lock::Claim later = Lock::claim(folder, shortPatience);
    EXPECT_EQ(later.outcome, Outcome::firstUnreachable);
    EXPECT_FALSE(later.lock);
    // The problem must name the folder, give the case's reason and stay on one line.
    EXPECT_NE(later.problem.find(folder.string()), std::string::npos) << later.problem;
    EXPECT_NE(later.problem.find(c.says), std::string::npos) << later.problem;
    EXPECT_EQ(later.problem.find('\n'), std::string::npos) << "one line";
  }
}

TEST_F(SettingsFolderInstanceLockTest, ALaunchWaitingOnAFirstThatEndsTakesTheLockItself) {
  Lock::Claim first = Lock::claim(folder);
  ASSERT_TRUE(first.lock);
  // Connected, never answered: the first ends instead.
  auto claimed = std::async(std::launch::async, [&] { return Lock::claim(folder, 20s); });
  std::this_thread::sleep_for(200ms);
  first.lock.reset();
  // Bounded wait so a hung claim fails the test instead of blocking it.
  ASSERT_EQ(claimed.wait_for(15s), std::future_status::ready);
  Lock::Claim later = claimed.get();
  EXPECT_EQ(later.outcome, Outcome::first);
  EXPECT_TRUE(later.lock);
}

TEST_F(SettingsFolderInstanceLockTest, WhatAnEndedFirstLeftBehindDoesNotStopTheNextFirstNorItsHandOvers) {
  // A first that was killed: its lock file and its socket file stay, unlocked
  // and unanswered.
  std::filesystem::create_directories(folder);
  ::close(::open((folder / Lock::lockFileName).c_str(), O_RDWR | O_CREAT, 0600));
  {
    // Binding creates the socket file; the descriptor closes at the end of the block without
    // listening, so connections to that path are refused.
    FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = socketAddress(folder / Lock::socketFileName);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  Lock::Claim first = Lock::claim(folder, shortPatience);
  ASSERT_EQ(first.outcome, Outcome::first);
  ASSERT_TRUE(first.lock);
  EXPECT_EQ(first.problem, "");
  serve(*first.lock);
  EXPECT_EQ(laterLaunch(folder).outcome, Outcome::handedOver);
}

TEST_F(SettingsFolderInstanceLockTest, AFolderDeeperThanASocketAddressCanNameWorksAlike) {
  // A 120-character directory name makes the socket path longer than the sun_path field of
  // sockaddr_un can hold, yet the socket file must still appear at that path and later launches
  // must still reach it.
  folder = home.path() / std::string(120, 'd') / "Vemora";
  Lock::Claim first = Lock::claim(folder);
  ASSERT_EQ(first.outcome, Outcome::first);
  ASSERT_TRUE(first.lock);
  EXPECT_EQ(first.problem, "");
  EXPECT_TRUE(std::filesystem::is_socket(folder / Lock::socketFileName));
  serve(*first.lock);
  EXPECT_EQ(laterLaunch(folder).outcome, Outcome::handedOver);
  EXPECT_EQ(handovers, 1);
}

TEST_F(SettingsFolderInstanceLockTest, LaunchesArrivingTogetherAreAnsweredWithOneHandOverPerTurnOfTheLoop) {
  Lock::Claim first = Lock::claim(folder);
  ASSERT_TRUE(first.lock);
  serve(*first.lock);
  // Two full turns' worth and a few more, all waiting before the loop turns.
  const std::size_t waiting = 2 * Lock::handoversPerTurn + 5;
  std::vector<FileDescriptor> launches;
  for (std::size_t i = 0; i < waiting; ++i) {
    // Raw connects rather than claims, so all of them queue on the listening socket before any
    // event is processed and none of them blocks the test.
    launches.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socketAddress(folder / Lock::socketFileName);
    ASSERT_EQ(::connect(launches.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const auto answered = [&] {
    std::size_t count = 0;
    for (const FileDescriptor& launch : launches) {
      char answer[16];
      // MSG_PEEK leaves the answer unread, so later counts see it again; MSG_DONTWAIT makes an
      // unanswered socket count as zero instead of blocking. Only an answer of exactly 6 bytes
      // counts.
      count += ::recv(launch.get(), answer, sizeof answer, MSG_DONTWAIT | MSG_PEEK) == 6 ? 1 : 0;
    }
    return count;
  };

  QCoreApplication::processEvents();
  EXPECT_EQ(handovers, 1) << "one window brought forward for all who came together";
  EXPECT_EQ(answered(), Lock::handoversPerTurn) << "the rest wait for the next turn, so the loop gets on";
  // Each further turn answers up to N more and calls the callback once, giving 3 hand-overs with
  // every launch answered.
  for (int turn = 2; turn <= 3; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(handovers, 3);
  EXPECT_EQ(answered(), waiting);
}

TEST_F(SettingsFolderInstanceLockTest, ALinkAtTheLocksNameIsReplacedByTheLockAndOneLaunchStillHoldsTheFolder) {
  const std::filesystem::path outside = home.path() / "outside";
  struct Case {
    const char* name;
    bool targetExists;
  };
  for (const Case& c : {Case{"a link to a file elsewhere", true}, Case{"a link to nothing", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(folder);
    std::filesystem::remove(outside);
    if (c.targetExists) std::ofstream(outside) << "not ours";
    // The link stands where the lock file belongs; the first case points it at a real file, the
    // second at nothing.
    std::filesystem::create_symlink(outside, folder / Lock::lockFileName);

    Lock::Claim first = Lock::claim(folder, shortPatience);
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    ASSERT_TRUE(first.lock);
    EXPECT_EQ(first.problem, "");
    // lstat here shows a regular file, not a link, at the lock's name.
    EXPECT_TRUE(S_ISREG(modeOf(folder / Lock::lockFileName))) << "the lock file took the link's place";
    EXPECT_EQ(std::filesystem::exists(outside), c.targetExists) << "what the link led to is left alone";
    if (c.targetExists) {
      EXPECT_EQ(test::readWholeFile(outside), bytesOf("not ours"));
    }
    serve(*first.lock);
    EXPECT_EQ(laterLaunch(folder).outcome, Outcome::handedOver);

    // Release and remove the lock file so the next case can put its link at the same name.
    first.lock.reset();
    std::filesystem::remove(folder / Lock::lockFileName);
  }
}

// An older run left the lock file 0644 and another user opened it while the
// folder was open to them; once the folder was tightened, they hold the lock
// through that descriptor. The launch replaces the file and takes the new one.
TEST_F(SettingsFolderInstanceLockTest, ALockFileOthersCouldHaveOpenedIsReplacedAndTheirDescriptorHoldsNothing) {
  // 0644 leaves the file readable by others; 0400 leaves it read-only even for its owner.
  for (const mode_t mode : {0644, 0400}) {
    SCOPED_TRACE(mode);
    std::filesystem::create_directories(folder);
    const std::filesystem::path lockFile = folder / Lock::lockFileName;
    std::filesystem::remove(lockFile);
    std::ofstream(lockFile) << "";
    ASSERT_EQ(::chmod(lockFile.c_str(), mode), 0);
    // flock works on a read-only descriptor, so this holds an exclusive lock on the old file's
    // inode for the whole iteration.
    const FileDescriptor theirs(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(theirs);
    ASSERT_EQ(::flock(theirs.get(), LOCK_EX | LOCK_NB), 0);
    struct stat old {};
    ASSERT_EQ(::fstat(theirs.get(), &old), 0);

    // Becoming first despite that held lock shows the claim locked a different file.
    Lock::Claim first = Lock::claim(folder, shortPatience);
    ASSERT_EQ(first.outcome, Outcome::first) << first.problem;
    struct stat now {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "a new file";
    // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // 0600.
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    serve(*first.lock);
    EXPECT_EQ(laterLaunch(folder).outcome, Outcome::handedOver) << "the new file is the one launches lock";
    first.lock.reset();
  }
}

TEST_F(SettingsFolderInstanceLockTest, AFolderOrLockThatCannotBeUsedStopsEveryLaunchWithOneLineNamingIt) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a file where the folder belongs",
       [&] {
         std::filesystem::create_directories(folder.parent_path());
         std::ofstream(folder) << "";
       },
       "cannot be opened"},
      {"a folder at the lock's name", [&] { std::filesystem::create_directories(folder / Lock::lockFileName); },
       "cannot be locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole config tree so each case starts from nothing.
    std::filesystem::remove_all(home.path() / "config");
    c.prepare();
    // Both launches fail alike, so a failed claim leaves nothing behind that changes the next
    // launch's outcome.
    for (int launch = 1; launch <= 2; ++launch) {
      Lock::Claim claim = Lock::claim(folder, shortPatience);
      EXPECT_EQ(claim.outcome, Outcome::unusable);
      EXPECT_FALSE(claim.lock);
      EXPECT_NE(claim.problem.find(folder.string()), std::string::npos) << claim.problem;
      EXPECT_NE(claim.problem.find(c.says), std::string::npos) << claim.problem;
      EXPECT_EQ(claim.problem.find('\n'), std::string::npos) << "one line";
    }
  }
}

}  // namespace
}  // namespace vemora
