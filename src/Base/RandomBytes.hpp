#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "Base/Bytes.hpp"

namespace vemora {

// The process's one source of secure random bytes. Every use is serialised.
class RandomByteSource {
 public:
  // Fills the whole region; 0 means success, anything else is the failure status.
  using Copy = std::function<std::int32_t(std::span<std::uint8_t>)>;

  // The kernel's generator (getrandom), which blocks only until it is first seeded.
  static RandomByteSource& shared();

  explicit RandomByteSource(Copy copy) : copy_(std::move(copy)) {}
  std::int32_t fill(std::span<std::uint8_t> region);

 private:
  std::recursive_mutex randomMutex_;
  Copy copy_;
};

// Throws HostError::operationFailed for a negative count or a failed source.
Bytes randomBytes(std::int64_t count, RandomByteSource& source = RandomByteSource::shared());

}  // namespace vemora
