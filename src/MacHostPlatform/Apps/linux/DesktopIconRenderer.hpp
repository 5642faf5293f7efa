#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "Base/Bytes.hpp"
#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

namespace vemora {

// Whether a desktop entry's Icon value names an icon of the icon theme, rather
// than an image file by its absolute path.
bool isThemedIcon(const std::string& icon);

// Renders a desktop entry's Icon value as a size-by-size PNG with a transparent
// background: the icon keeps its proportions and is centred. A themed icon is
// looked up by `themes` from `themeName`; an absolute path is read as an
// IconFile. Nothing when the icon cannot be found, read or drawn. Reads the file
// system and draws with QImage, which needs no GUI thread: call it off the GUI
// thread, where `themes` is used. Once `stop` is requested it ends early,
// rendering nothing.
std::optional<Bytes> renderDesktopIconPNG(const std::string& icon, IconThemeLookup& themes,
                                          const std::string& themeName, std::uint32_t size, std::stop_token stop = {});

}  // namespace vemora
