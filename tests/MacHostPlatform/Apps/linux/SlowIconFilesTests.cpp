/*
 * Checks SlowIconFiles, which remembers file stamps and reports a file slow until ten minutes pass
 * on its clock or the file's stamp changes. A FakeMonotonicClock is advanced by hand, so no real
 * time passes. When the memory is full, the newest stamps are kept.
 */
#include "MacHostPlatform/Apps/linux/SlowIconFiles.hpp"

#include <gtest/gtest.h>

#include "support/FakeMonotonicClock.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

FileStamp stampOf(ino_t inode) {
  // Only the inode varies, so two stamps differ by inode alone unless a case changes another
  // field.
  return {.device = 8, .inode = inode, .size = 4096, .modifiedSeconds = 1'700'000'000, .modifiedNanoseconds = 5};
}

TEST(SlowIconFiles, AFileIsSlowForTenMinutesOrUntilItChanges) {
  const FileStamp slow = stampOf(10);
  FileStamp resized = slow;
  resized.size += 1;
  FileStamp touched = slow;
  touched.modifiedNanoseconds += 1;
  FileStamp otherDevice = slow;
  otherDevice.device += 1;
  const struct {
    const char* name;
    FileStamp asked;
    std::chrono::seconds later;
    bool isSlow;
  } cases[] = {
      {"the same file", slow, 0s, true},
      {"nine minutes later", slow, 9min, true},
      {"ten minutes later", slow, 10min, false},
      {"resized", resized, 0s, false},
      {"modified", touched, 0s, false},
      {"another file", stampOf(11), 0s, false},
      {"the same inode on another device", otherDevice, 0s, false},
  };
  // Each case gets a fresh clock and memory, so no case's remember or elapsed time leaks into
  // another.
  for (const auto& c : cases) {
    auto clock = std::make_shared<test::FakeMonotonicClock>();
    SlowIconFiles files(clock);
    files.remember(slow);
    clock->advance(c.later);
    EXPECT_EQ(files.isSlow(c.asked), c.isSlow) << c.name;
  }
}

TEST(SlowIconFiles, KeepsTheFilesRememberedLastWhenFull) {
  auto clock = std::make_shared<test::FakeMonotonicClock>();
  SlowIconFiles files(clock);
  // Remembers ten stamps more than it can hold, one second apart. Inodes 0 to 9 are the ten oldest
  // and must be the ones dropped.
  for (ino_t inode = 0; inode < SlowIconFiles::maximumFiles + 10; ++inode) {
    files.remember(stampOf(inode));
    clock->advance(1s);
  }
  for (ino_t inode = 0; inode < 10; ++inode) EXPECT_FALSE(files.isSlow(stampOf(inode))) << inode;
  for (ino_t inode = 10; inode < SlowIconFiles::maximumFiles + 10; ++inode) {
    EXPECT_TRUE(files.isSlow(stampOf(inode))) << inode;
  }
}

}  // namespace
}  // namespace vemora
