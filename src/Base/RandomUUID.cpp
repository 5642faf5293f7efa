/*
 * Builds a version 4 UUID string from 16 random bytes.
 */
#include "Base/RandomUUID.hpp"

#include "Base/Bytes.hpp"

namespace vemora {

std::string randomUUIDString(RandomByteSource& source) {
  Bytes bytes = randomBytes(16, source);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = hexString(bytes);
  // The hex digits are split 8-4-4-4-12 with hyphens: 32 digits plus 4 hyphens make 36 characters.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace vemora
