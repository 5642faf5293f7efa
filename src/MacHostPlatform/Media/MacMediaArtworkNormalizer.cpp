/*
 * Turns base64 cover art into a square PNG small enough for the media-state message, or into a
 * reason for dropping it. `normalize` first decodes the base64 strictly, then has
 * ImageDecoderProcess decode the image under a pixel limit, a time limit and the caller's stop
 * token. It then renders onto ever smaller squares, from `sides`, until one PNG fits `byteCap`. If
 * none fits, the input itself is sent when it is a PNG within the cap; otherwise a drop reason is
 * returned.
 */
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <algorithm>
#include <cctype>

#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"
#include "MacHostPlatform/Media/StrictBase64.hpp"

namespace vemora::MacMediaArtworkNormalizer {

namespace {

// No data and size 0 with a reason: the result shape for artwork that was given but cannot be
// sent.
MacMediaArtworkNormalizationResult dropped(const char* reason) { return {std::nullopt, 0, std::string(reason)}; }

bool namesPNG(const std::optional<std::string>& mimeType) {
  if (!mimeType) return false;
  std::string lowered = *mimeType;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Matched as a lowered substring, so "image/PNG" and "image/x-png" both count.
  return lowered.find("png") != std::string::npos;
}

}  // namespace

std::optional<Bytes> pngData(const QImage& image, int side) {
  QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::transparent);
  // The floor of 1 keeps the scale finite for an image with a zero side.
  double width = std::max(image.width(), 1);
  double height = std::max(image.height(), 1);
  // Example: a 512×256 image on a 256 square gives scale min(0.5, 1.0) = 0.5, so it is drawn
  // 256×128 at y = 64, leaving 64-pixel bands above and below.
  double scale = std::min(side / width, side / height);
  QRectF target((side - width * scale) / 2, (side - height * scale) / 2, width * scale, height * scale);
  {
    QPainter painter(&canvas);
    // Source mode writes the image's own alpha into the target rectangle instead of blending it
    // with the transparent fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!canvas.save(&buffer, "PNG")) return std::nullopt;
  return Bytes(png.begin(), png.end());
}

MacMediaArtworkNormalizationResult normalize(const std::optional<std::string>& base64,
                                             const std::optional<std::string>& mimeType, std::stop_token stop) {
  return normalize(base64, mimeType, pngData, std::move(stop));
}

MacMediaArtworkNormalizationResult normalize(const std::optional<std::string>& base64,
                                             const std::optional<std::string>& mimeType, const Renderer& render,
                                             std::stop_token stop) {
  // No artwork at all gives the empty result: no data, size 0 and no drop reason, so nothing is
  // recorded as dropped.
  if (!base64) return {};
  std::optional<Bytes> bytes = decodeStrictBase64(*base64);
  // An empty decode counts as invalid, so zero bytes never reach the decoder process.
  if (!bytes || bytes->empty()) return dropped(invalidBase64Reason);
  std::optional<DecodedImage> decoded = ImageDecoderProcess::decode(
      *bytes, {.maximumPixels = maximumPixels, .drawnSide = sides.front(), .maximumTime = maximumDecodeTime},
      std::move(stop));
  if (!decoded) return dropped(decodeFailedReason);

  // Example: if the 256 PNG comes to 140000 bytes, over the 131072 cap, 192 is tried next, and so
  // on down to 64.
  for (int side : sides) {
    std::optional<Bytes> png = render(decoded->image, side);
    if (png && png->size() <= byteCap) return {std::move(png), static_cast<std::uint32_t>(side), std::nullopt};
  }
  // A small PNG that could not be re-rendered may still go as it came.
  int pixelSide = std::max(decoded->decodedSize.width(), decoded->decodedSize.height());
  // A zero pixel side is refused because size 0 is reserved for results without data.
  if (namesPNG(mimeType) && bytes->size() <= byteCap && pixelSide > 0) {
    return {std::move(bytes), static_cast<std::uint32_t>(pixelSide), std::nullopt};
  }
  return dropped(overCapReason);
}

}  // namespace vemora::MacMediaArtworkNormalizer
