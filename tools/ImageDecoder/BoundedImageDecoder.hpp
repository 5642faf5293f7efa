#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

#include "MacHostPlatform/Images/ImageDecodeBounds.hpp"

namespace vemora {

// Decodes an image that another program supplied (a player's cover, an icon
// file a desktop entry or an icon theme names) by the rules below. The image
// decoder program runs it, confined and ended at the use's deadline by the host
// (ImageDecoderProcess): those are the bounds; the rules refuse early what is
// known to cost, and keep the decoders to what is known:
// - only formats whose cost is known here are read, told by their content: PNG,
//   JPEG, GIF, BMP, ICO and CUR, XPM, and SVG, whose text needs the font
//   database of a GUI application (the program makes one on Qt's offscreen
//   platform);
// - a PNG is decoded from its image chunks alone, no text being inflated;
// - a JPEG of more scans than encoders write is refused unread, and one larger
//   than `bounds.drawnSide` is decoded at that side;
// - an icon file's first image, the one decoded, is checked as an image of its
//   own: a PNG inside is treated as any PNG;
// - an image whose header declares more than `bounds.maximumPixels`, or more
//   bytes than `bounds.maximumPixelBytes` for each of them in the format Qt
//   holds it in, is refused before any pixel is allocated, and one that
//   decodes larger is dropped;
// - an SVG document is refused when SvgDrawingCost refuses it, and is rendered
//   at `bounds.drawnSide`;
// - reading stops after `bounds.maximumTime`, which ends most decodes early.
// Nothing when the bytes are no such image or are refused.
std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds);

// Whether the bytes are an SVG document by the rules above.
bool isSvgDocument(std::span<const std::uint8_t> bytes);

}  // namespace vemora
