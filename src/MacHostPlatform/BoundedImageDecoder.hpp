#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

namespace vemora {

// Decodes an image that another program supplied (a player's cover, an icon file
// a desktop entry names), in any format Qt reads. Decoding costs time and memory
// in proportion to the pixels the header declares, whatever the file's size: a
// small file may declare thousands of pixels a side. So an image whose header
// declares more than `maximumPixels` is refused before any pixel is allocated,
// and a format whose header gives no size meets Qt's allocation limit, set to
// the same number of pixels at four bytes each. Nothing when the bytes are no
// image or are refused. Thread-safe: QImage needs no GUI thread.
std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, std::uint64_t maximumPixels);

}  // namespace vemora
