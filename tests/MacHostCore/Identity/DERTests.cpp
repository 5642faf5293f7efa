/*
 * Checks the DER encoder byte for byte: tag and length headers, minimal non-negative INTEGERs, the
 * object identifiers the certificate uses, UTF8String, and GeneralizedTime.
 */
#include "MacHostCore/Identity/DER.hpp"

#include <gtest/gtest.h>

#include "support/HexBytes.hpp"

namespace vemora {
namespace {

using namespace std::chrono;
using test::hexBytes;

// Strips the trailing content to leave the tag and length bytes, which assumes the content sits at
// the end of the encoding.
Bytes headerOf(const Bytes& encoded, std::size_t contentSize) {
  return Bytes(encoded.begin(), encoded.end() - static_cast<std::ptrdiff_t>(contentSize));
}

TEST(DER, LengthIsShortBelow128AndMinimalLongFormAbove) {
  struct Case {
    std::size_t contentSize;
    const char* header;
  };
  // Lengths below 128 take one byte. Larger ones take 0x80 plus a byte count, then the minimal
  // big-endian length: 318 = 0x013E gives 82 01 3E, and 65,536 needs three bytes, 83 01 00 00.
  for (auto [size, header] : {Case{0, "04 00"}, Case{127, "04 7F"}, Case{128, "04 81 80"}, Case{255, "04 81 FF"},
                              Case{256, "04 82 01 00"}, Case{318, "04 82 01 3E"}, Case{65'536, "04 83 01 00 00"}}) {
    Bytes content(size, 0xAB);
    Bytes encoded = DER::tagged(0x04, content);
    EXPECT_EQ(headerOf(encoded, size), hexBytes(header)) << size;
    // The content follows the header unchanged.
    EXPECT_EQ(Bytes(encoded.end() - static_cast<std::ptrdiff_t>(size), encoded.end()), content) << size;
  }
}

TEST(DER, IntegerIsMinimalAndNonNegative) {
  struct Case {
    Bytes encoded;
    const char* expected;
  };
  for (const auto& [encoded, expected] : {
           // Leading zero bytes are stripped, and empty or all-zero input becomes a single 00. If
           // the top bit of the first remaining byte is set, 00 is put in front so the value stays
           // non-negative: 80 becomes 00 80, and UINT64_MAX takes nine content bytes.
           Case{DER::integer(Bytes{}), "02 01 00"},
           Case{DER::integer(hexBytes("00 00")), "02 01 00"},
           Case{DER::integer(std::uint64_t{0}), "02 01 00"},
           Case{DER::integer(hexBytes("00 80")), "02 02 00 80"},
           Case{DER::integer(hexBytes("80")), "02 02 00 80"},
           Case{DER::integer(hexBytes("7F")), "02 01 7F"},
           Case{DER::integer(hexBytes("00 00 01 FF")), "02 02 01 FF"},
           Case{DER::integer(std::uint64_t{256}), "02 02 01 00"},
           Case{DER::integer(std::uint64_t{2}), "02 01 02"},
           Case{DER::integer(UINT64_MAX), "02 09 00 FF FF FF FF FF FF FF FF"},
       }) {
    // Streaming the expected text names the failing case.
    EXPECT_EQ(encoded, hexBytes(expected)) << expected;
  }
}

TEST(DER, ObjectIdentifiersOfTheCertificate) {
  struct Case {
    std::vector<std::uint64_t> arcs;
    const char* expected;
  };
  for (const auto& [arcs, expected] : {
           // The first two arcs share one byte, 40*first+second: 1.2 gives 2A and 2.5 gives 55.
           // Later arcs are base 128, with the high bit set on every byte but the last: 840 =
           // 6*128+72 gives 86 48, 16384 gives 81 80 00 and 128 gives 81 00.
           Case{{1, 2, 840, 10045, 2, 1}, "06 07 2A 86 48 CE 3D 02 01"},
           Case{{1, 2, 840, 10045, 3, 1, 7}, "06 08 2A 86 48 CE 3D 03 01 07"},
           Case{{1, 2, 840, 10045, 4, 3, 2}, "06 08 2A 86 48 CE 3D 04 03 02"},
           Case{{2, 5, 4, 3}, "06 03 55 04 03"},
           Case{{2, 5, 29, 19}, "06 03 55 1D 13"},
           Case{{2, 5, 29, 15}, "06 03 55 1D 0F"},
           Case{{2, 5, 29, 37}, "06 03 55 1D 25"},
           Case{{1, 3, 6, 1, 5, 5, 7, 3, 1}, "06 08 2B 06 01 05 05 07 03 01"},
           Case{{1, 2, 16384, 127, 128}, "06 07 2A 81 80 00 7F 81 00"},
       }) {
    EXPECT_EQ(DER::oid(arcs), hexBytes(expected)) << expected;
  }
  // A single arc cannot form the first byte, so the encoder throws.
  EXPECT_THROW(DER::oid({1}), std::invalid_argument);
  // The encoder also rejects a second arc of 999 under a first arc of 2, with invalid_argument.
  EXPECT_THROW(DER::oid({2, 999}), std::invalid_argument);
}

TEST(DER, Utf8StringCarriesTheUtf8Bytes) {
  // Tag 0C is followed by the length in bytes.
  EXPECT_EQ(DER::utf8String("Vemora"), test::concat(hexBytes("0C 06"), bytesOf("Vemora")));
  // "é" counts as two bytes in the length.
  EXPECT_EQ(DER::utf8String("\xC3\xA9"), hexBytes("0C 02 C3 A9"));
  EXPECT_EQ(DER::utf8String(""), hexBytes("0C 00"));
}

TEST(DER, GeneralizedTimeIsUtcToTheSecond) {
  struct Case {
    system_clock::time_point date;
    const char* text;
  };
  // Dates are built with the C++20 chrono calendar types.
  auto newYear2026 = sys_days{2026y / January / 1};
  for (const auto& [date, text] : {
           // The text is YYYYMMDDHHMMSSZ in UTC, always 15 bytes (hence 0F). Sub-second parts go
           // to the earlier whole second: 999 ms stays on :00, and 23:59:59.5 in 1969, before the
           // epoch, still prints :59.
           Case{newYear2026, "20260101000000Z"},
           Case{newYear2026 - seconds{60}, "20251231235900Z"},
           Case{newYear2026 + milliseconds{999}, "20260101000000Z"},
           Case{sys_days{2035y / December / 30} + hours{23} + minutes{59} + seconds{58}, "20351230235958Z"},
           Case{sys_days{2060y / February / 29} + hours{12}, "20600229120000Z"},
           Case{sys_days{1969y / December / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{500},
                "19691231235959Z"},
       }) {
    // 18 is the GeneralizedTime tag.
    EXPECT_EQ(DER::generalizedTime(date), test::concat(hexBytes("18 0F"), bytesOf(text))) << text;
  }
}

}  // namespace
}  // namespace vemora
