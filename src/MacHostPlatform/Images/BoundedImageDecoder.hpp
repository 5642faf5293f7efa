#pragma once

#include <QImage>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace vemora {

// What one use of images from outside allows a decode.
struct ImageDecodeBounds {
  // The pixels the image may declare, and have once decoded.
  std::uint64_t maximumPixels = 0;
  // The largest side the image is drawn at: a scalable image is rendered to fit
  // it, keeping its proportions, and never larger.
  int drawnSide = 0;
  // How long the decoder may go on reading its input.
  std::chrono::milliseconds maximumTime{0};
};

// The most pixels any use may allow. Qt's allocation limit, which holds for
// the whole process, is set once to this many pixels at four bytes each; each
// use's own bound is checked by the decoder itself, so that no use's limit
// loosens another's while both decode.
inline constexpr std::uint64_t largestDecodedPixels = 64'000'000;

// Decodes an image that another program supplied (a player's cover, an icon
// file a desktop entry or an icon theme names) within `bounds`. Decoding costs
// time and memory in proportion to what the image declares and holds, not to
// the file's size, so:
// - only formats whose cost is known here are read, told by their content: PNG,
//   JPEG, GIF, BMP, ICO and CUR, XPM, and SVG where a GUI application runs (its
//   text needs the font database, which exists only there);
// - a PNG is decoded from its image chunks alone, no text being inflated;
// - a JPEG of more scans than encoders write is refused unread;
// - an icon file's first image, the one decoded, is checked as an image of its
//   own: a PNG inside is treated as any PNG;
// - an image whose header declares more than `bounds.maximumPixels` is refused
//   before any pixel is allocated, and one that decodes larger is dropped;
// - an SVG document is refused when drawing it costs more than SvgDrawingCost
//   allows, and is rendered at `bounds.drawnSide`;
// - reading stops after `bounds.maximumTime`, which ends the decode.
// Nothing when the bytes are no such image or are refused. Thread-safe, off the
// GUI thread too.
std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds);

}  // namespace vemora
