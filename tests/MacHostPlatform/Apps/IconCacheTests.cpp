/*
 * Checks the bounded icon cache: it holds at most 256 entries and drops the least recently used, a
 * lookup refreshes an entry's recency, a stored failure takes a place and expires after 15
 * seconds, and the requested size is part of the key.
 */
#include "MacHostPlatform/Apps/IconCache.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

using Kind = IconCacheLookup::Kind;

// Keys differ only in their first field and size, while the path stays the same.
IconCacheKey key(int n, std::uint32_t size = 64) { return {"app" + std::to_string(n), "/apps/app.desktop", size}; }

TEST(IconCache, KeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  IconCache cache;
  // Fills the cache exactly to its bound of 256.
  for (int n = 0; n < 256; ++n) cache.store(key(n), Bytes{static_cast<std::uint8_t>(n)}, now);
  EXPECT_EQ(cache.lookup(key(0), now).kind, Kind::hit);  // now the most recently used

  // The 257th store evicts key 1, the oldest entry not touched since key 0 was looked up.
  cache.store(key(256), std::nullopt, now);
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.lookup(key(1), now).kind, Kind::miss) << "the least recently used entry left";
  EXPECT_EQ(cache.lookup(key(0), now).data, Bytes{0});
  EXPECT_EQ(cache.lookup(key(256), now).kind, Kind::recentFailure) << "failures count towards the bound";

  // Replacing key 0 evicts nothing, so key 2 stays a hit.
  cache.store(key(0), Bytes{9}, now);  // a replacement takes no new place
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.lookup(key(2), now).kind, Kind::hit);
}

TEST(IconCache, SizesAreSeparateKeysAndFailuresExpire) {
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  IconCache cache;
  cache.store(key(1, 64), Bytes{1}, now);
  EXPECT_EQ(cache.lookup(key(1, 128), now).kind, Kind::miss);

  cache.store(key(2), std::nullopt, now);
  // A failure still counts as recent at 14.999 seconds and becomes a miss at 15 seconds.
  EXPECT_EQ(cache.lookup(key(2), now + std::chrono::milliseconds(14'999)).kind, Kind::recentFailure);
  EXPECT_EQ(cache.lookup(key(2), now + std::chrono::seconds(15)).kind, Kind::miss);
  EXPECT_EQ(cache.size(), 1u) << "an expired failure is removed by the lookup that finds it";
}

}  // namespace
}  // namespace vemora
