#pragma once

#include <chrono>
#include <cstdint>

namespace vemora {

// What one use of images from outside allows a decode, as the host hands it to
// the image decoder program (ImageDecoderProcess) on its command line.
struct ImageDecodeBounds {
  // The pixels the image may declare, and have once decoded.
  std::uint64_t maximumPixels = 0;
  // The largest side the image is drawn at: a scalable image is rendered to fit
  // it, keeping its proportions, and a larger one is scaled down to it.
  int drawnSide = 0;
  // When the decoder is ended, and the image counts as missing.
  std::chrono::milliseconds maximumTime{0};
  // The bytes a pixel may take as Qt holds the decoded image in its own format
  // (a PNG of 16 bits a channel: eight), at `maximumPixels`: an image of deeper
  // pixels may have fewer. Qt's allocation limit, and the part of the decoder's
  // memory that the image takes.
  std::uint64_t maximumPixelBytes = 4;
};

// The most pixels any use may allow.
inline constexpr std::uint64_t largestDecodedPixels = 64'000'000;

// What the decoder program maps besides the image at its largest: Qt's and the
// C library's own data, the plugins and fonts it loads, its two pool threads,
// the bytes it read, the decoders' working buffers for images that real
// encoders write, and the image scaled to its drawn side. An SVG drawn at 1,024
// pixels with text in several scripts maps some 7.5 MB beyond the program, a
// 2048-pixel PNG scaled to 256 pixels 37 MB with its 16 MiB image.
inline constexpr std::uint64_t decoderWorkingBytes = 32ull * 1024 * 1024;

// What the decoder process may map beyond its program and libraries as loaded
// (its address-space limit is that and what they map): the largest image the
// use allows at its bytes a pixel, and its working bytes. A decoder's buffers
// beside the image (a progressive JPEG's coefficients, eight bytes a pixel),
// its plugins, fonts and threads count against it as well.
constexpr std::uint64_t decoderMemoryBytes(const ImageDecodeBounds& bounds) {
  return bounds.maximumPixels * bounds.maximumPixelBytes + decoderWorkingBytes;
}

// What the decoder writes on its standard output for each image: this header,
// then the pixels of the image at its drawn size row after row, four bytes each
// (Qt's premultiplied ARGB32, in this machine's byte order); an empty size and
// no pixels when there is no image within the bounds. Anything else breaks off
// the decoder's answers.
struct DecodedImageHeader {
  static constexpr std::uint32_t expectedMagic = 0x564D4931;  // "VMI1"
  std::uint32_t magic = expectedMagic;
  // The image as decoded, before it was scaled to its drawn side (a JPEG larger
  // than that is decoded at it).
  std::uint32_t decodedWidth = 0;
  std::uint32_t decodedHeight = 0;
  // The pixels that follow.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace vemora
