/*
 * Reads an icon file's directory header and first entry to find where its first image lies and
 * whether it is a PNG, and for a bitmap, how many pixels a decoder may allocate.
 */
#include "ImageDecoder/IcoFirstImage.hpp"

#include <algorithm>

#include "MacHostPlatform/Images/ImageFormat.hpp"

namespace vemora {

namespace {

constexpr std::size_t directoryHeaderBytes = 6;
constexpr std::size_t entryBytes = 16;
// As much of a bitmap's information header as holds its size, width and height.
constexpr std::size_t bitmapSizeBytes = 12;

std::uint32_t littleEndian(const std::uint8_t* bytes, int size) {
  std::uint32_t value = 0;
  for (int byte = size - 1; byte >= 0; --byte) value = value << 8 | bytes[byte];
  return value;
}

}  // namespace

std::optional<IcoFirstImage> IcoFirstImage::of(std::span<const std::uint8_t> file) {
  // Six header bytes plus one sixteen-byte entry: anything shorter cannot name a first image.
  if (file.size() < directoryHeaderBytes + entryBytes) return std::nullopt;
  std::uint32_t reserved = littleEndian(&file[0], 2);
  std::uint32_t type = littleEndian(&file[2], 2);  // 1 an icon, 2 a cursor
  std::uint32_t count = littleEndian(&file[4], 2);
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return std::nullopt;
  const std::uint8_t* entry = &file[directoryHeaderBytes];
  std::uint64_t size = littleEndian(entry + 8, 4);
  std::uint64_t offset = littleEndian(entry + 12, 4);
  // The image must lie wholly within the file: its offset at most the file's size, and its size at
  // most what remains after it.
  if (offset > file.size() || size > file.size() - offset) return std::nullopt;

  IcoFirstImage image;
  image.data = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  image.isPng = startsAsPng(image.data);
  if (image.isPng) return image;
  if (image.data.size() < bitmapSizeBytes) return std::nullopt;
  // 0 in the entry stands for 256; the bitmap's height counts its mask's rows too.
  std::uint64_t entryWidth = entry[0] == 0 ? 256 : entry[0];
  std::uint64_t entryHeight = entry[1] == 0 ? 256 : entry[1];
  std::uint64_t bitmapWidth = littleEndian(&image.data[4], 4);
  std::uint64_t bitmapHeight = littleEndian(&image.data[8], 4) / 2;
  // Example: an entry saying 0 (so 256) and a bitmap header of 16 wide and 64 tall (32 rows plus
  // mask) give 256 × 256 = 65536.
  image.bitmapPixels = std::max(entryWidth, bitmapWidth) * std::max(entryHeight, bitmapHeight);
  return image;
}

}  // namespace vemora
