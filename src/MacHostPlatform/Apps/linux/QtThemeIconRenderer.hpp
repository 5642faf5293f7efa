#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "MacHostCore/Bytes.hpp"

namespace vemora {

// Renders a desktop entry's Icon value (a name in the current icon theme, or an
// absolute image path) as a size-by-size PNG with a transparent background: the
// icon keeps its proportions and is centred. Nothing when the icon cannot be found
// or drawn, and for a theme name holding a slash. Runs on the GUI thread: Qt's icon loading and pixmaps live there.
std::optional<Bytes> renderThemeIconPNG(const std::string& icon, std::uint32_t size);

}  // namespace vemora
