/*
 * Byte helpers for the crypto code: big-endian 32-bit framing in both directions, and an equality
 * test whose timing depends only on the lengths, because equal-length spans are compared by
 * OpenSSL's CRYPTO_memcmp.
 */
#include "MacHostCore/Crypto/DataUtilities.hpp"

#include <openssl/crypto.h>

namespace vemora {

namespace DataUtilities {

// Most significant byte first, so 0x01020304 appends 01 02 03 04.
void appendUInt32BE(std::uint32_t value, Bytes& buffer) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 24));
  buffer.push_back(static_cast<std::uint8_t>(value >> 16));
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return 0;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Two empty spans are equal without handing possibly null data pointers to CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace DataUtilities

}  // namespace vemora
