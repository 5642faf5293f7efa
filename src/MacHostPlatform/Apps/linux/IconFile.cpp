#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include <algorithm>

#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

static_assert(IconFile::maximumPixels <= largestDecodedPixels);
static_assert(IconFile::maximumBytes <= ImageDecoderProcess::maximumInputBytes);

std::optional<QImage> IconFile::read(const std::filesystem::path& path, int drawnSide) {
  auto bytes = RegularFile::readWhole(path, maximumBytes);
  if (!bytes) return std::nullopt;
  auto decoded = ImageDecoderProcess::decode(*bytes, {.maximumPixels = maximumPixels,
                                                      .drawnSide = std::clamp(drawnSide, 1, maximumDrawnSide),
                                                      .maximumTime = maximumDecodeTime});
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

}  // namespace vemora
