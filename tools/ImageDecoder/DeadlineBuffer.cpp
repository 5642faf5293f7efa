/*
 * Gives Qt's readers a fixed span of bytes until the deadline passes, then refuses every read and
 * records that it did.
 */
#include "ImageDecoder/DeadlineBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace vemora {

DeadlineBuffer::DeadlineBuffer(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline)
    : bytes_(bytes), deadline_(deadline) {}

qint64 DeadlineBuffer::readData(char* data, qint64 maximumSize) {
  if (std::chrono::steady_clock::now() >= deadline_) {
    expired_ = true;
    return -1;
  }
  // Clamping the position to the size makes a read at or past the end copy nothing and return 0.
  qint64 at = std::min(pos(), size());
  qint64 count = std::min(maximumSize, size() - at);
  std::memcpy(data, bytes_.data() + at, static_cast<std::size_t>(count));
  return count;
}

qint64 DeadlineBuffer::writeData(const char*, qint64) { return -1; }

}  // namespace vemora
