/*
 * Checks randomBytes(count, source). A count of zero gives an empty result and a negative one
 * throws HostError, and neither calls the source. A nonzero status from the source becomes a
 * HostError naming that status. The system source gives differing 32-byte results and fills
 * regions larger than one kernel call.
 */
#include "Base/RandomBytes.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"

namespace vemora {
namespace {

TEST(RandomBytes, RandomBytesTouchesTheSourceOnlyForPositiveCounts) {
  int calls = 0;
  RandomByteSource counting([&](std::span<std::uint8_t>) {
    ++calls;
    return 0;
  });
  EXPECT_TRUE(randomBytes(0, counting).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(randomBytes(-1, counting), HostError);
  EXPECT_EQ(calls, 0);
}

TEST(RandomBytes, RandomBytesRefusesNegativeCountAndReportsSourceStatus) {
  try {
    randomBytes(-1);
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::operationFailed("Secure random byte count cannot be negative."));
  }

  RandomByteSource failing([](std::span<std::uint8_t>) { return -25300; });
  try {
    randomBytes(32, failing);
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::operationFailed("Secure random generation failed with status -25300."));
  }
}

TEST(RandomBytes, RealRandomBytesDifferAndFillRegionsLargerThanOneKernelCall) {
  Bytes a = randomBytes(32);
  Bytes b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(b.size(), 32u);
  EXPECT_NE(a, b);

  // The kernel hands out at most 32 MiB a call; the tail must be random too.
  constexpr std::size_t kLarge = (std::size_t{32} << 20) + 4096;
  Bytes large = randomBytes(kLarge);
  ASSERT_EQ(large.size(), kLarge);
  EXPECT_NE(Bytes(large.end() - 64, large.end()), Bytes(64, 0));
}

}  // namespace
}  // namespace vemora
