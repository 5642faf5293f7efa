#pragma once

#include <cstdint>
#include <optional>

#include "Base/Bytes.hpp"
#include "MacHostPlatform/Apps/linux/DesktopIconSource.hpp"

namespace vemora {

// Icons are drawn at most 256 pixels wide, and themes ship them up to 1024: an
// image file declaring more than twice that on each side is refused from its
// header, since decoding costs time for every pixel it declares.
inline constexpr std::uint64_t maximumIconPixels = 2048 * 2048;

// Renders a desktop entry's icon (a name in the current icon theme, or an image
// file's bytes) as a size-by-size PNG with a transparent background: the icon
// keeps its proportions and is centred. Nothing when the icon cannot be found or
// drawn. A theme icon is drawn on the GUI thread, where Qt's icon loading and
// pixmaps live; an image file's bytes are decoded and drawn on any thread.
std::optional<Bytes> renderDesktopIconPNG(const DesktopIconSource& icon, std::uint32_t size);

}  // namespace vemora
