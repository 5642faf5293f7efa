#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include <algorithm>

#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

namespace vemora {

static_assert(IconFile::maximumPixels <= largestDecodedPixels);
static_assert(IconFile::maximumBytes <= ImageDecoderProcess::maximumInputBytes);

ImageDecodeBounds IconFile::decodeBounds(int drawnSide) {
  return {.maximumPixels = maximumPixels,
          .drawnSide = std::clamp(drawnSide, 1, maximumDrawnSide),
          .maximumTime = maximumDecodeTime};
}

std::optional<QImage> IconFile::read(const std::filesystem::path& path, int drawnSide, std::stop_token stop) {
  auto bytes = RegularFile::readWhole(path, maximumBytes);
  if (!bytes) return std::nullopt;
  auto decoded = ImageDecoderProcess::decode(*bytes, decodeBounds(drawnSide), std::move(stop));
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

}  // namespace vemora
