#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include <algorithm>

#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Images/BoundedImageDecoder.hpp"

namespace vemora {

static_assert(IconFile::maximumPixels <= largestDecodedPixels);

std::optional<QImage> IconFile::read(const std::filesystem::path& path, int drawnSide) {
  auto bytes = RegularFile::readWhole(path, maximumBytes);
  if (!bytes) return std::nullopt;
  return decodeBoundedImage(*bytes, {.maximumPixels = maximumPixels,
                                     .drawnSide = std::clamp(drawnSide, 1, maximumDrawnSide),
                                     .maximumTime = maximumDecodeTime});
}

}  // namespace vemora
