#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "MacHostCore/Bytes.hpp"

namespace vemora {

// The process's one source of secure random bytes. Every use is serialised.
class RandomByteSource {
 public:
  // Fills the whole region; 0 means success, anything else is the failure status.
  using Copy = std::function<std::int32_t(std::span<std::uint8_t>)>;

  static RandomByteSource& shared();

  explicit RandomByteSource(Copy copy) : copy_(std::move(copy)) {}
  std::int32_t fill(std::span<std::uint8_t> region);

 private:
  std::recursive_mutex randomMutex_;
  Copy copy_;
};

namespace DataUtilities {

// Throws HostError::operationFailed for a negative count or a failed source.
Bytes randomBytes(std::int64_t count, RandomByteSource& source = RandomByteSource::shared());

void appendUInt32BE(std::uint32_t value, Bytes& buffer);

// The big-endian value of the first four bytes; 0 when fewer than four are given.
std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes);

// Running time depends on the lengths only, never on where equal-length inputs differ.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace DataUtilities

}  // namespace vemora
