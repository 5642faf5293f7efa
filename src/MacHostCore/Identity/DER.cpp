/*
 * Writes DER tag-length-value encodings: each encoder builds its content bytes and passes them to
 * tagged, which prefixes the tag and a definite length. Lengths and integers share
 * minimalBigEndian, and object identifier arcs after the first two use base-128 groups.
 */
#include "MacHostCore/Identity/DER.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vemora::DER {

namespace {

// Big-endian bytes with no leading zero byte; 0 gives no bytes at all.
Bytes minimalBigEndian(std::uint64_t value) {
  Bytes bytes;
  // Each step puts the low byte in front, so 0x0102 becomes 01 02.
  for (; value != 0; value >>= 8) bytes.insert(bytes.begin(), static_cast<std::uint8_t>(value));
  return bytes;
}

Bytes length(std::size_t count) {
  // Below 128 the short form is one byte, so 5 becomes 05; otherwise the first byte is 0x80 plus
  // the count of length bytes, so 300 becomes 82 01 2C.
  if (count < 0x80) return {static_cast<std::uint8_t>(count)};
  Bytes bytes = minimalBigEndian(count);
  bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 + bytes.size()));
  return bytes;
}

void appendBase128(std::uint64_t arc, Bytes& out) {
  // The last group holds the low seven bits with the top bit clear, and each earlier group sets
  // the top bit as a continuation mark, so 840 becomes 86 48.
  Bytes groups{static_cast<std::uint8_t>(arc & 0x7F)};
  for (arc >>= 7; arc != 0; arc >>= 7) groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (arc & 0x7F)));
  out.insert(out.end(), groups.begin(), groups.end());
}

}  // namespace

Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> content) {
  Bytes out{tag};
  Bytes lengthBytes = length(content.size());
  out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes integer(std::span<const std::uint8_t> magnitude) {
  auto first = std::find_if(magnitude.begin(), magnitude.end(), [](std::uint8_t b) { return b != 0; });
  Bytes content(first, magnitude.end());
  // The magnitude 00 80 drops to 80 and then regains a 00, giving 02 02 00 80; an empty or
  // all-zero magnitude gives 02 01 00.
  if (content.empty() || content.front() >= 0x80) content.insert(content.begin(), 0x00);
  return tagged(0x02, content);
}

Bytes integer(std::uint64_t value) { return integer(minimalBigEndian(value)); }

Bytes oid(const std::vector<std::uint64_t>& arcs) {
  // The first two arcs share one byte as 40 * arc0 + arc1, so 1.2 becomes 2A; an arc0 above 2 or a
  // sum of 256 or more is refused.
  if (arcs.size() < 2 || arcs[0] > 2 || arcs[1] >= 256 - 40 * arcs[0]) {
    throw std::invalid_argument("object identifier needs two leading arcs that fit in one byte");
  }
  Bytes content{static_cast<std::uint8_t>(40 * arcs[0] + arcs[1])};
  for (std::size_t i = 2; i < arcs.size(); ++i) appendBase128(arcs[i], content);
  return tagged(0x06, content);
}

Bytes utf8String(std::string_view text) { return tagged(0x0C, bytesOf(text)); }

Bytes generalizedTime(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  auto second = floor<seconds>(date);
  auto day = floor<days>(second);
  year_month_day ymd{day};
  hh_mm_ss clock{second - day};
  char text[32];
  int written = std::snprintf(text, sizeof text, "%04d%02u%02u%02ld%02ld%02ldZ", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                              static_cast<long>(clock.seconds().count()));
  // Only the characters snprintf wrote are encoded, so the terminating zero is left out.
  return tagged(0x18, bytesOf(std::string_view(text, static_cast<std::size_t>(written))));
}

}  // namespace vemora::DER
