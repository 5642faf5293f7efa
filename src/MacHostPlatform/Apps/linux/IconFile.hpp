#pragma once

#include <QImage>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "MacHostPlatform/Images/ImageDecodeBounds.hpp"

namespace vemora {

// An icon's image file, named by a desktop entry or found in an icon theme.
// Another program put it there, so it is read only when it is a regular file of
// bounded size, opened without waiting (a FIFO, a device or a dead mount there
// would otherwise hold the reading thread), and decoded in a decoder process
// within the bounds below (see ImageDecoderProcess).
struct IconFile {
  // Themes' largest icons are a few hundred kilobytes.
  static constexpr std::size_t maximumBytes = 4 * 1024 * 1024;
  // Icons are drawn at most 256 pixels wide, and themes ship them up to 1024: an
  // image declaring more than twice that on each side is refused from its
  // header, since decoding costs time for every pixel it declares. The
  // decoder's memory limit follows from it (decoderMemoryBytes).
  static constexpr std::uint64_t maximumPixels = 2048 * 2048;
  // Themes ship PNGs of 16 bits a channel, which Qt holds at eight bytes a
  // pixel: an icon of the largest size allowed shows in any depth.
  static constexpr std::uint64_t maximumPixelBytes = 8;
  // The largest side an icon is drawn at; a scalable icon is rendered no larger.
  static constexpr int maximumDrawnSide = 256;
  // Such an icon decodes in a tenth of a second; the decoder is ended after
  // this, and the icon counts as missing.
  static constexpr std::chrono::milliseconds maximumDecodeTime{2000};

  // The decoded image, `drawnSide` pixels on its larger side at most (a
  // scalable one rendered at that side); nothing when the file is missing, no
  // regular file, too large, or no image decoded within the bounds. Blocks for
  // up to `maximumDecodeTime`: any thread but the GUI's and the runtime's. It
  // ends early, finding nothing, once `stop` is requested. A file whose
  // decoding ran past that time is not read again for a while, whatever side
  // it is asked at (SlowIconFiles).
  static std::optional<QImage> read(const std::filesystem::path& path, int drawnSide = maximumDrawnSide,
                                    std::stop_token stop = {});

  // What decoding an icon drawn `drawnSide` pixels wide may spend.
  static ImageDecodeBounds decodeBounds(int drawnSide);
};

}  // namespace vemora
