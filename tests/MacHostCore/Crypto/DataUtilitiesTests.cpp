#include "MacHostCore/Crypto/DataUtilities.hpp"

#include <gtest/gtest.h>

#include "MacHostCore/HostError.hpp"
#include "support/HexBytes.hpp"

namespace vemora {
namespace {

using test::hexBytes;

TEST(DataUtilities, RandomBytesTouchesTheSourceOnlyForPositiveCounts) {
  int calls = 0;
  RandomByteSource counting([&](std::span<std::uint8_t>) {
    ++calls;
    return 0;
  });
  EXPECT_TRUE(DataUtilities::randomBytes(0, counting).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(DataUtilities::randomBytes(-1, counting), HostError);
  EXPECT_EQ(calls, 0);
}

TEST(DataUtilities, RandomBytesRefusesNegativeCountAndReportsSourceStatus) {
  try {
    DataUtilities::randomBytes(-1);
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::operationFailed("Secure random byte count cannot be negative."));
  }

  RandomByteSource failing([](std::span<std::uint8_t>) { return -25300; });
  try {
    DataUtilities::randomBytes(32, failing);
    FAIL();
  } catch (const HostError& error) {
    EXPECT_EQ(error, HostError::operationFailed("Secure random generation failed with status -25300."));
  }
}

TEST(DataUtilities, RealRandomBytesDiffer) {
  Bytes a = DataUtilities::randomBytes(32);
  Bytes b = DataUtilities::randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(b.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(DataUtilities, BigEndianAppendAndRead) {
  Bytes buffer = {0xAA};
  DataUtilities::appendUInt32BE(1'000'000, buffer);
  DataUtilities::appendUInt32BE(0, buffer);
  EXPECT_EQ(buffer, hexBytes("AA 00 0F 42 40 00 00 00 00"));

  EXPECT_EQ(DataUtilities::readUInt32BE(hexBytes("00 00 01 00 FF")), 256u);
  EXPECT_EQ(DataUtilities::readUInt32BE(hexBytes("FF FF FF")), 0u);
  EXPECT_EQ(DataUtilities::readUInt32BE(Bytes{}), 0u);

  Bytes large(20, 0);
  large[10] = 0x12;
  large[11] = 0x34;
  large[12] = 0x56;
  large[13] = 0x78;
  EXPECT_EQ(DataUtilities::readUInt32BE(std::span(large).subspan(10)), 0x12345678u);
}

TEST(DataUtilities, ConstantTimeEquals) {
  Bytes a(32, 7);
  Bytes lastDiffers = a;
  lastDiffers.back() = 8;
  EXPECT_TRUE(DataUtilities::constantTimeEquals(Bytes{}, Bytes{}));
  EXPECT_TRUE(DataUtilities::constantTimeEquals(a, a));
  EXPECT_FALSE(DataUtilities::constantTimeEquals(a, lastDiffers));
  EXPECT_FALSE(DataUtilities::constantTimeEquals(Bytes(31, 7), a));
}

TEST(Bytes, HexStringIsLowercaseTwoDigitsPerByte) {
  EXPECT_EQ(hexString(Bytes{}), "");
  EXPECT_EQ(hexString(hexBytes("00 0A FF 7b")), "000aff7b");
}

}  // namespace
}  // namespace vemora
