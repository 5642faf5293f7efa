#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vemora {

// The first image of an icon file (ICO, or CUR for a cursor): the one an image
// reader decodes when asked for the file's image. Its directory entry declares
// at most 256 x 256 pixels, but says nothing true of what the image holds: a PNG
// inside is decoded whole, whatever size its own header gives, and a bitmap
// whose entry says 0 (for 256) takes its size from the bitmap's header.
struct IcoFirstImage {
  // The image's bytes within the file.
  std::span<const std::uint8_t> data;
  // Whether `data` is a PNG stream; otherwise a bitmap without file header.
  bool isPng = false;
  // A bitmap's pixels as a decoder may allocate them: each side the larger of
  // what the entry and the bitmap's header say. 0 for a PNG, whose own header
  // tells.
  std::uint64_t bitmapPixels = 0;

  // Nothing when the bytes are no icon file with a first image lying within it.
  static std::optional<IcoFirstImage> of(std::span<const std::uint8_t> file);
};

}  // namespace vemora
