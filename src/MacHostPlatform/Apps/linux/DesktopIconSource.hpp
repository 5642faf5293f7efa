#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"

namespace vemora {

// A desktop entry's Icon value made ready for drawing on the GUI thread: a name in
// the current icon theme, or the bytes of the image file an absolute path names.
// The file is read here, off the GUI thread, and only when it is a regular file of
// at most `maximumFileBytes`: a FIFO, a device or a dead mount there would
// otherwise hold the GUI thread in the image loader's open.
struct DesktopIconSource {
  // Larger icon files are not read: themes' largest icons are a few hundred
  // kilobytes.
  static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

  std::string themeName;  // when `imageFile` is absent
  std::optional<Bytes> imageFile;

  // Nothing for an empty value, a theme name holding a slash (it would lead the
  // theme lookup out of the icon folders) and a file that cannot be read as above.
  // Reads the file system: call off the GUI thread.
  static std::optional<DesktopIconSource> forIcon(const std::string& icon);
};

}  // namespace vemora
