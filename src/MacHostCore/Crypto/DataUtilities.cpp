#include "MacHostCore/Crypto/DataUtilities.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "MacHostCore/HostError.hpp"

namespace vemora {

namespace {

std::int32_t opensslCopy(std::span<std::uint8_t> region) {
  if (region.empty()) return 0;
  if (region.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  return RAND_bytes(region.data(), static_cast<int>(region.size())) == 1 ? 0 : -1;
}

}  // namespace

RandomByteSource& RandomByteSource::shared() {
  static RandomByteSource source(opensslCopy);
  return source;
}

std::int32_t RandomByteSource::fill(std::span<std::uint8_t> region) {
  std::lock_guard guard(randomMutex_);
  return copy_(region);
}

namespace DataUtilities {

Bytes randomBytes(std::int64_t count, RandomByteSource& source) {
  if (count < 0) throw HostError::operationFailed("Secure random byte count cannot be negative.");
  if (count == 0) return {};
  Bytes buffer(static_cast<std::size_t>(count), 0);
  std::int32_t status = source.fill(buffer);
  if (status != 0) {
    throw HostError::operationFailed("Secure random generation failed with status " + std::to_string(status) + ".");
  }
  return buffer;
}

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
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace DataUtilities

}  // namespace vemora
