/*
 * Checks UdpReplayWindow through `commit` and `retainedCount`. `commit` returns true the first
 * time a sequence number is seen, and false for a repeat or for a number more than 256 below the
 * highest accepted so far. `retainedCount` reports how many numbers the window still keeps. The
 * scenario table replays sequences against a fresh window each. The pruning tests fill the window
 * with 512 numbers and watch what the next commit drops. The last test shows memory stays bounded
 * when packets arrive reordered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "MacHostCore/Session/UdpReplayWindow.hpp"

namespace vemora {
namespace {

// Lets the scenarios reach the top of the unsigned range, where the floor is highest minus 256 and
// nothing wraps.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One `commit` call and the result it must return.
struct Step {
  std::uint64_t sequence;
  bool accepted;
};

// Each step is checked against the highest number accepted so far: after 1000 the floor is 1000 -
// 256 = 744, so 744 is still accepted and 743 is not.
TEST(UdpReplayWindowTest, AcceptsEachNumberOnceWithin256OfTheHighest) {
  const struct {
    std::string name;
    std::vector<Step> steps;
  } scenarios[] = {
      {"window edges below 1000 and 5000",
       {{1000, true},
        {744, true},
        {743, false},
        {1000, false},
        {744, false},
        {5000, true},
        {4744, true},
        {4743, false}}},
      {"first number 0, then again", {{0, true}, {0, false}, {1, true}}},
      {"out of order inside the window", {{10, true}, {5, true}, {7, true}, {5, false}, {7, false}, {6, true}}},
      {"a later jump moves the floor", {{10, true}, {300, true}, {43, false}, {44, true}, {10, false}}},
      {"jumps ahead without limit", {{0, true}, {kMax / 2, true}, {1, false}, {kMax / 2 - 256, true}}},
      {"top of the range", {{kMax, true}, {kMax - 256, true}, {kMax - 257, false}, {kMax, false}, {kMax - 1, true}}},
      {"below 256 nothing is too old", {{255, true}, {0, true}, {0, false}}},
  };
  // A new window per scenario keeps one scenario's numbers from turning another's into duplicates.
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    UdpReplayWindow window;
    for (const Step& step : scenario.steps) {
      // The trace names only the scenario, so the failing sequence number is streamed here.
      EXPECT_EQ(window.commit(step.sequence), step.accepted) << "sequence " << step.sequence;
    }
  }
}

TEST(UdpReplayWindowTest, PruningKeepsOnlyWhatTheWindowCouldStillAccept) {
  UdpReplayWindow window;
  // All 512 numbers 0 to 511 are still held afterwards, so no prune has run yet.
  for (std::uint64_t s = 0; s < 512; ++s) ASSERT_TRUE(window.commit(s));
  EXPECT_EQ(window.retainedCount(), 512u);

  // The 513th number triggers the prune: 256 to 512 remain.
  ASSERT_TRUE(window.commit(512));
  // With 512 the highest, numbers 256 through 512 are still acceptable: 512 - 256 + 1 = 257 kept.
  EXPECT_EQ(window.retainedCount(), 257u);
  EXPECT_FALSE(window.commit(256));  // kept, so still a duplicate
  EXPECT_FALSE(window.commit(255));  // dropped, and too old
  EXPECT_TRUE(window.commit(513));
}

TEST(UdpReplayWindowTest, PruningAfterAFarJumpDropsEverythingBelowTheNewFloor) {
  UdpReplayWindow window;
  for (std::uint64_t s = 0; s < 512; ++s) ASSERT_TRUE(window.commit(s));
  // The new floor, 100,000 - 256 = 99,744, lies above every earlier number, so all of them go and
  // only 100,000 remains.
  ASSERT_TRUE(window.commit(100'000));
  EXPECT_EQ(window.retainedCount(), 1u);
  EXPECT_TRUE(window.commit(99'744));
  EXPECT_FALSE(window.commit(99'743));
  EXPECT_FALSE(window.commit(100'000));
}

// A phone that reorders heavily for a long time never makes the window grow
// beyond 512 numbers.
TEST(UdpReplayWindowTest, MemoryStaysBoundedUnderLongReorderedStreams) {
  UdpReplayWindow window;
  std::size_t largest = 0;
  for (std::uint64_t block = 0; block < 200; ++block) {
    // Counts offset down from 99 to 0, so each block of 100 is committed highest first and every
    // later number lies within 99 of the highest.
    for (std::uint64_t offset = 100; offset-- > 0;) {  // each block of 100 arrives backwards
      ASSERT_TRUE(window.commit(block * 100 + offset));
      largest = std::max(largest, window.retainedCount());
    }
  }
  // 512 is the count at which the previous test saw a prune.
  EXPECT_LE(largest, 512u);
  // 19,999 was the first number of the last block, so it is already held.
  EXPECT_FALSE(window.commit(19'999));
}

}  // namespace
}  // namespace vemora
