#pragma once

#include <QImage>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "Base/Bytes.hpp"
#include "MacHostPlatform/Images/ImageDecodeBounds.hpp"

namespace vemora {

struct MacMediaArtworkNormalizationResult {
  // The PNG to send; none when there was no artwork or it was dropped.
  std::optional<Bytes> data;
  // The thumbnail's side in pixels (the input's larger side when a PNG input is
  // passed through); 0 without data.
  std::uint32_t size = 0;
  // Present exactly when artwork was given but cannot be sent.
  std::optional<std::string> dropReason;
  bool operator==(const MacMediaArtworkNormalizationResult&) const = default;
};

// Turns now-playing artwork (base64 of an image in a format our image decoder
// reads) into a small square PNG that fits the media-state message. The image is
// decoded in a decoder process (ImageDecoderProcess), which may take up to
// `maximumDecodeTime`: thread-safe, off the GUI and the runtime's threads.
namespace MacMediaArtworkNormalizer {

// Tried largest first; the first PNG within the cap is kept.
inline constexpr std::array<int, 5> sides = {256, 192, 128, 96, 64};
// Inclusive: a PNG of exactly this many bytes fits.
inline constexpr std::size_t byteCap = 131072;
// Larger images are refused from their header, before any pixel is allocated;
// the decoder's memory limit follows from it (decoderMemoryBytes).
inline constexpr std::uint64_t maximumPixels = largestDecodedPixels;
// The largest covers decode in a second or two; the decoder is ended after this.
inline constexpr std::chrono::milliseconds maximumDecodeTime{5000};

inline constexpr const char* invalidBase64Reason = "invalid-base64-or-empty";
inline constexpr const char* decodeFailedReason = "image-decode-failed";
inline constexpr const char* overCapReason = "over-128-kib-cap";

// Renders an image onto a transparent square of `side` pixels as PNG bytes, or none.
using Renderer = std::function<std::optional<Bytes>(const QImage& image, int side)>;

// Once `stop` is requested the decode ends at once, and the cover is dropped.
MacMediaArtworkNormalizationResult normalize(const std::optional<std::string>& base64,
                                             const std::optional<std::string>& mimeType, std::stop_token stop = {});
// The same with another renderer in place of `pngData`.
MacMediaArtworkNormalizationResult normalize(const std::optional<std::string>& base64,
                                             const std::optional<std::string>& mimeType, const Renderer& render,
                                             std::stop_token stop = {});

// Fits the whole image, centred, into the square: a wide image leaves transparent
// bands above and below, a tall one left and right, and a small one is scaled up.
std::optional<Bytes> pngData(const QImage& image, int side);

}  // namespace MacMediaArtworkNormalizer

}  // namespace vemora
