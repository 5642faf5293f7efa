/*
 * Wraps the caller's bytes in a read-only buffer without copying them, asks the reader for the
 * declared size before decoding, and decodes only when that size fits.
 */
#include "MacHostPlatform/BoundedImageDecoder.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>

namespace vemora {

std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, std::uint64_t maximumPixels) {
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // In whole megabytes, at least one: Qt reads a limit of 0 as none.
  std::uint64_t limitMegabytes = std::clamp<std::uint64_t>(maximumPixels * 4 / (1024 * 1024), 1, 1u << 30);
  reader.setAllocationLimit(static_cast<int>(limitMegabytes));
  reader.setAutoTransform(true);
  QSize size = reader.size();
  // An invalid size means the header gave none, and then only the allocation limit guards.
  if (size.isValid() &&
      static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > maximumPixels) {
    return std::nullopt;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

}  // namespace vemora
