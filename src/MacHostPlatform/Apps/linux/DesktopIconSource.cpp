/*
 * Sorts an Icon value into a theme name or the bytes of the file an absolute path names.
 */
#include "MacHostPlatform/Apps/linux/DesktopIconSource.hpp"

#include "Base/Support/RegularFile.hpp"

namespace vemora {

std::optional<DesktopIconSource> DesktopIconSource::forIcon(const std::string& icon) {
  if (icon.empty()) return std::nullopt;
  if (icon.front() == '/') {
    // Nothing when readWhole() refuses or fails.
    auto image = RegularFile::readWhole(icon, maximumFileBytes);
    if (!image) return std::nullopt;
    return DesktopIconSource{.themeName = {}, .imageFile = std::move(image)};
  }
  // A relative path containing a slash is neither read nor looked up.
  if (icon.find('/') != std::string::npos) return std::nullopt;
  return DesktopIconSource{.themeName = icon, .imageFile = std::nullopt};
}

}  // namespace vemora
