#include "MacHostPlatform/Apps/linux/IconFile.hpp"

#include "Base/Support/RegularFile.hpp"
#include "MacHostPlatform/BoundedImageDecoder.hpp"

namespace vemora {

std::optional<QImage> IconFile::read(const std::filesystem::path& path) {
  auto bytes = RegularFile::readWhole(path, maximumBytes);
  if (!bytes) return std::nullopt;
  return decodeBoundedImage(*bytes, maximumPixels);
}

}  // namespace vemora
