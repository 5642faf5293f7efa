/*
 * Checks how an icon theme's index text is parsed from raw bytes into its inherited themes and its
 * usable folders. It also checks how each kept folder answers whether it serves a requested size
 * and how far it is from that size. Every case reads the shared sample index in kThemeIndex,
 * except the limit test, which builds its own index. A text that is no key file, or has no [Icon
 * Theme] group, gives no index at all.
 */
#include "MacHostPlatform/Apps/linux/IconThemeIndex.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vemora {
namespace {

using FolderType = IconThemeDirectory::Type;

// The span views the string's own bytes without copying, so text must stay alive until parse
// returns.
std::optional<IconThemeIndex> parsedThemeIndex(const std::string& text) {
  return IconThemeIndex::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Each bad folder kind appears once. "fixed" is listed twice, "unlisted" has no group of its own,
// and "threshold" is named again in ScaledDirectories. That keeps only the five folders the first
// test expects.
constexpr const char* kThemeIndex =
    "[Icon Theme]\nName=Test\nInherits= Parent , hicolor,\n"
    "Directories=fixed,threshold,scalable,noSize,../outside,/absolute,unlisted,badScale,fixed,negative\n"
    "ScaledDirectories=fixed@2,threshold\n\n"
    "[fixed]\nSize=16\nType=Fixed\n\n"
    "[threshold]\nSize=48\n\n"
    "[scalable]\nSize=64\nType=Scalable\nMinSize=8\nMaxSize=512\n\n"
    "[noSize]\nType=Fixed\n\n"
    "[../outside]\nSize=16\n\n"
    "[/absolute]\nSize=16\n\n"
    "[badScale]\nSize=16\nScale=0\n\n"
    "[negative]\nSize=16\nThreshold=-5\n\n"
    "[fixed@2]\nSize=16\nScale=2\nType=Fixed\n";

TEST(IconThemeIndex, ReadsTheInheritedThemesAndTheFoldersWithTheirSizes) {
  auto index = parsedThemeIndex(kThemeIndex);
  ASSERT_TRUE(index);
  // The spaces around " Parent " are trimmed, and the empty item after the last comma is dropped.
  EXPECT_THAT(index->inherits(), ::testing::ElementsAre("Parent", "hicolor"));
  // Left out: a folder without a size, paths that leave the theme, a folder the
  // file does not describe, one with no usable scale and folders listed again.
  EXPECT_THAT(
      index->directories(),
      ::testing::ElementsAre(
          IconThemeDirectory{.path = "fixed", .size = 16, .type = FolderType::fixed, .minSize = 16, .maxSize = 16},
          IconThemeDirectory{.path = "threshold", .size = 48, .minSize = 48, .maxSize = 48},
          IconThemeDirectory{
              .path = "scalable", .size = 64, .type = FolderType::scalable, .minSize = 8, .maxSize = 512},
          IconThemeDirectory{.path = "negative", .size = 16, .minSize = 16, .maxSize = 16, .threshold = -5},
          IconThemeDirectory{
              .path = "fixed@2", .size = 16, .scale = 2, .type = FolderType::fixed, .minSize = 16, .maxSize = 16}));

  // The group header never closes, so the text is not read as a key file at all.
  EXPECT_FALSE(parsedThemeIndex("[Icon Theme\nDirectories=a\n")) << "no key file";
  EXPECT_FALSE(parsedThemeIndex("[Desktop Entry]\nName=Test\n")) << "no theme index";
}

TEST(IconThemeIndex, AFolderServesTheSizesItsTypeSaysAndIsAsFarAsItsNearestEdge) {
  auto index = parsedThemeIndex(kThemeIndex);
  ASSERT_TRUE(index);
  const auto& directories = index->directories();
  // The index numbers the kept folders in order: fixed, threshold, scalable, negative, fixed@2.
  const struct {
    std::size_t directory;
    std::int64_t size;
    bool matches;
    std::int64_t distance;
  } cases[] = {
      {0, 16, true, 0},  {0, 20, false, 4},  {0, 12, false, 4},                       // fixed 16
      {1, 46, true, 0},  {1, 50, true, 0},   {1, 51, false, 3},   {1, 40, false, 8},  // threshold 48 ± 2
      {2, 8, true, 0},   {2, 512, true, 0},  {2, 600, false, 88}, {2, 4, false, 4},   // scalable 8 to 512
      {3, 16, false, 0}, {3, 18, false, 2},  {3, 12, false, 4},                       // threshold 16 - 5: none
      {4, 32, false, 0}, {4, 16, false, 16},                                          // 16 at scale 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(directories[c.directory].path + " at " + std::to_string(c.size));
    // Sizes are asked at scale 1. The two cases for fixed@2 therefore show distances measured in
    // pixels of size times scale, with 16 at scale 2 counting as 32, while such a folder never
    // matches.
    EXPECT_EQ(directories[c.directory].matchesSize(c.size, 1), c.matches);
    // For threshold folders, a size outside the band is measured from the nominal size: 51 gives
    // 51-48 = 3, not 1. Scalable folders measure from the nearer edge: 600 gives 600-512 = 88, and
    // 4 gives 8-4 = 4.
    EXPECT_EQ(directories[c.directory].sizeDistance(c.size, 1), c.distance);
  }
}

TEST(IconThemeIndex, FoldersBeyondTheLimitAreNotSearched) {
  std::string text = "[Icon Theme]\nDirectories=";
  std::string groups;
  // Each folder both appears in Directories and has a group with a size. The only reason to drop
  // any of them is the count.
  for (std::size_t i = 0; i < IconThemeIndex::maximumDirectories + 10; ++i) {
    text += "d" + std::to_string(i) + ",";
    groups += "[d" + std::to_string(i) + "]\nSize=16\n";
  }
  auto index = parsedThemeIndex(text + "\n" + groups);
  ASSERT_TRUE(index);
  // The first maximumDirectories folders are kept, and the ten past the limit are left out.
  EXPECT_EQ(index->directories().size(), IconThemeIndex::maximumDirectories);
}

}  // namespace
}  // namespace vemora
