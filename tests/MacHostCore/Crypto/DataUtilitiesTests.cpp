/*
 * Checks the byte helpers: appending and reading 32-bit big-endian values, comparing byte strings
 * of equal and unequal length, and rendering bytes as hex.
 */
#include "MacHostCore/Crypto/DataUtilities.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "support/HexBytes.hpp"

namespace vemora {
namespace {

using test::hexBytes;

TEST(DataUtilities, BigEndianAppendAndRead) {
  Bytes buffer = {0xAA};
  DataUtilities::appendUInt32BE(1'000'000, buffer);
  DataUtilities::appendUInt32BE(0, buffer);
  EXPECT_EQ(buffer, hexBytes("AA 00 0F 42 40 00 00 00 00"));

  // Only the first four bytes are read: 00 00 01 00 gives 256 and the trailing FF is ignored.
  EXPECT_EQ(DataUtilities::readUInt32BE(hexBytes("00 00 01 00 FF")), 256u);
  // Input shorter than four bytes yields 0 rather than a partial value.
  EXPECT_EQ(DataUtilities::readUInt32BE(hexBytes("FF FF FF")), 0u);
  EXPECT_EQ(DataUtilities::readUInt32BE(Bytes{}), 0u);

  Bytes large(20, 0);
  large[10] = 0x12;
  large[11] = 0x34;
  large[12] = 0x56;
  large[13] = 0x78;
  // A subspan starting at offset 10 reads bytes 10 through 13, so the rest of the buffer does not
  // matter.
  EXPECT_EQ(DataUtilities::readUInt32BE(std::span(large).subspan(10)), 0x12345678u);
}

TEST(DataUtilities, ConstantTimeEquals) {
  Bytes a(32, 7);
  Bytes lastDiffers = a;
  lastDiffers.back() = 8;
  EXPECT_TRUE(DataUtilities::constantTimeEquals(Bytes{}, Bytes{}));
  EXPECT_TRUE(DataUtilities::constantTimeEquals(a, a));
  EXPECT_FALSE(DataUtilities::constantTimeEquals(a, lastDiffers));
  // Buffers of different lengths compare unequal even though their shared bytes match.
  EXPECT_FALSE(DataUtilities::constantTimeEquals(Bytes(31, 7), a));
}

TEST(Bytes, HexStringIsLowercaseTwoDigitsPerByte) {
  EXPECT_EQ(hexString(Bytes{}), "");
  EXPECT_EQ(hexString(hexBytes("00 0A FF 7b")), "000aff7b");
}

}  // namespace
}  // namespace vemora
