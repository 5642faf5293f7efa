/*
 * Tests that TXT records are encoded as length-prefixed key=value entries and split back, and that
 * DNS-SD service names are defaulted and cut to fit.
 */
#include "MacHostCore/Discovery/TxtRecord.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "MacHostCore/Discovery/linux/AvahiMdnsPublisher.hpp"
#include "support/HexBytes.hpp"

namespace vemora {
namespace {

TEST(TxtRecord, EncodesLengthPrefixedEntriesAndSplitsThemBack) {
  // "protocol=4" is 10 bytes and "platform=macOS" is 14, so each entry is that length byte
  // followed by its text.
  Bytes record = encodeTXTRecord({{"protocol", "4"}, {"platform", "macOS"}});
  Bytes expected =
      test::concat(test::concat({10}, bytesOf("protocol=4")), test::concat({14}, bytesOf("platform=macOS")));
  EXPECT_EQ(record, expected);
  EXPECT_EQ(splitTXTRecord(record), (std::vector<std::string>{"protocol=4", "platform=macOS"}));

  EXPECT_EQ(splitTXTRecord({}), std::vector<std::string>{});
  // A length byte of 5 followed by only one byte is malformed and yields nullopt, not a partial
  // list.
  EXPECT_EQ(splitTXTRecord({5, 'a'}), std::nullopt);
  // "k", "=" and 254 values make 256 bytes, more than one length byte can hold (255).
  EXPECT_THROW(encodeTXTRecord({{"k", std::string(254, 'v')}}), std::length_error);
}

TEST(DnsSdServiceName, CutsLongNamesAtCharacterBoundaries) {
  EXPECT_EQ(dnsSdServiceName("Studio"), "Studio");
  // An empty name falls back to "Mac".
  EXPECT_EQ(dnsSdServiceName(""), "Mac");
  // Long names are cut to 63 bytes.
  EXPECT_EQ(dnsSdServiceName(std::string(70, 'a')), std::string(63, 'a'));
  // 62 ASCII bytes then a two-byte character that would straddle the limit.
  std::string straddling = std::string(62, 'a') + "\xC3\xA9" + "tail";
  // The cut drops the whole two-byte character rather than splitting it, leaving only the 62 ASCII
  // bytes.
  EXPECT_EQ(dnsSdServiceName(straddling), std::string(62, 'a'));
}

}  // namespace
}  // namespace vemora
