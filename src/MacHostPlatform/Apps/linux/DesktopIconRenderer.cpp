/*
 * Sends an Icon value to the theme lookup or to IconFile, depending on whether it starts with a
 * slash, then normalises the found image into an edge-by-edge PNG.
 */
#include "MacHostPlatform/Apps/linux/DesktopIconRenderer.hpp"

#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

namespace vemora {

// Any value not starting with '/' counts as themed, including relative paths.
bool isThemedIcon(const std::string& icon) { return !icon.starts_with('/'); }

std::optional<Bytes> renderDesktopIconPNG(const std::string& icon, IconThemeLookup& themes,
                                          const std::string& themeName, std::uint32_t size, std::stop_token stop) {
  int edge = static_cast<int>(size);
  auto image =
      isThemedIcon(icon) ? themes.find(icon, themeName, edge, std::move(stop)) : IconFile::read(icon, edge, stop);
  if (!image) return std::nullopt;
  return MacMediaArtworkNormalizer::pngData(*image, edge);
}

}  // namespace vemora
