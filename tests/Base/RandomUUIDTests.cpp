/*
 * Checks randomUUIDString. Fixed byte sources show that the version and variant bits are forced
 * into the output. The system source gives lowercase version-4 strings that differ between calls.
 * A failing source throws HostError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "Base/HostError.hpp"
#include "Base/RandomUUID.hpp"

namespace vemora {
namespace {

// A source that fills every requested region with one byte and returns status 0.
RandomByteSource constantSource(std::uint8_t byte) {
  return RandomByteSource([byte](std::span<std::uint8_t> region) {
    std::ranges::fill(region, byte);
    return 0;
  });
}

// For example, 0xa5 is 1010 0101: its high nibble becomes 4 in the third group (45a5), and its top
// two bits are already 10, so the fourth group stays a5a5; 0xff becomes bfff there.
TEST(RandomUUIDTest, VersionAndVariantBitsOverrideTheRandomBytes) {
  const struct {
    std::uint8_t byte;
    std::string uuid;
  } cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0xa5, "a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5"},
  };
  for (const auto& c : cases) {
    RandomByteSource source = constantSource(c.byte);
    EXPECT_EQ(randomUUIDString(source), c.uuid);
  }
}

TEST(RandomUUIDTest, SystemSourceGivesDistinctLowercaseVersion4UUIDs) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = randomUUIDString();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, randomUUIDString());
}

TEST(RandomUUIDTest, AFailingSourceThrows) {
  RandomByteSource failing([](std::span<std::uint8_t>) { return -25; });
  EXPECT_THROW(randomUUIDString(failing), HostError);
}

}  // namespace
}  // namespace vemora
