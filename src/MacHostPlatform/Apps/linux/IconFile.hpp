#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vemora {

// An icon's image file, named by a desktop entry or found in an icon theme.
// Another program put it there, so it is read only when it is a regular file of
// bounded size, opened without waiting (a FIFO, a device or a dead mount there
// would otherwise hold the reading thread), and decoded only when its header
// declares a bounded number of pixels.
struct IconFile {
  // Themes' largest icons are a few hundred kilobytes.
  static constexpr std::size_t maximumBytes = 4 * 1024 * 1024;
  // Icons are drawn at most 256 pixels wide, and themes ship them up to 1024: an
  // image declaring more than twice that on each side is refused from its
  // header, since decoding costs time for every pixel it declares.
  static constexpr std::uint64_t maximumPixels = 2048 * 2048;

  // The decoded image; nothing when the file is missing, no regular file, too
  // large, or no image Qt reads. Any thread: QImage needs no GUI thread.
  static std::optional<QImage> read(const std::filesystem::path& path);
};

}  // namespace vemora
