#include "ImageDecoder/PngImageChunks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "MacHostPlatform/Images/ImageFormat.hpp"

namespace vemora {

namespace {

// Length, type and CRC around each chunk's data.
constexpr std::size_t chunkFrame = 12;
constexpr std::size_t headerLength = 13;
// The chunks an image's pixels are made of; of the ancillary chunks, only the
// transparency of a palette or a single colour.
constexpr std::array<std::string_view, 5> imageChunks = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};

std::uint32_t bigEndian(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// A chunk whose type starts with a lower-case letter may be left out by a decoder
// that does not know it; one with an upper-case letter may not.
bool isAncillary(std::string_view type) { return (static_cast<unsigned char>(type[0]) & 0x20) != 0; }

// Calls `chunk` with the type and the whole of each chunk, framing included, up
// to the end chunk; false when the bytes are no PNG stream.
template <class Chunk>
bool eachChunk(std::span<const std::uint8_t> png, Chunk chunk) {
  if (!startsAsPng(png)) return false;
  std::size_t at = pngSignature.size();
  bool first = true;
  while (png.size() - at >= chunkFrame) {
    std::size_t length = bigEndian(&png[at]);
    if (length > png.size() - at - chunkFrame) return false;
    std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (first && (type != "IHDR" || length != headerLength)) return false;
    first = false;
    bool image = std::find(imageChunks.begin(), imageChunks.end(), type) != imageChunks.end();
    if (!image && !isAncillary(type)) return false;
    chunk(type, png.subspan(at, chunkFrame + length));
    at += chunkFrame + length;
    if (type == "IEND") break;
  }
  return !first;
}

}  // namespace

std::optional<Bytes> pngImageChunks(std::span<const std::uint8_t> png) {
  Bytes kept(pngSignature.begin(), pngSignature.end());
  kept.reserve(png.size());
  bool stream = eachChunk(png, [&](std::string_view type, std::span<const std::uint8_t> chunk) {
    if (std::find(imageChunks.begin(), imageChunks.end(), type) != imageChunks.end()) {
      kept.insert(kept.end(), chunk.begin(), chunk.end());
    }
  });
  if (!stream) return std::nullopt;
  return kept;
}

bool holdsCompressedChunks(std::span<const std::uint8_t> png) {
  bool compressed = false;
  bool stream = eachChunk(png, [&](std::string_view type, std::span<const std::uint8_t>) {
    compressed = compressed || type == "zTXt" || type == "iTXt" || type == "iCCP";
  });
  return !stream || compressed;
}

}  // namespace vemora
