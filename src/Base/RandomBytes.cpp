#include "Base/RandomBytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"

namespace vemora {

namespace {

// getrandom hands out at most 32 MiB a call and may be cut short by a signal, so it
// is asked again until the region is full.
std::int32_t kernelCopy(std::span<std::uint8_t> region) {
  std::size_t filled = 0;
  while (filled < region.size()) {
    const ssize_t count = getrandom(region.data() + filled, region.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace

RandomByteSource& RandomByteSource::shared() {
  static RandomByteSource source(kernelCopy);
  return source;
}

std::int32_t RandomByteSource::fill(std::span<std::uint8_t> region) {
  return withLock(randomMutex_, [&] { return copy_(region); });
}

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

}  // namespace vemora
