#include "ImageDecoder/BoundedImageDecoder.hpp"

#include <QGuiApplication>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ImageDecoder/DeadlineBuffer.hpp"
#include "ImageDecoder/IcoFirstImage.hpp"
#include "ImageDecoder/JpegScanCount.hpp"
#include "ImageDecoder/PngImageChunks.hpp"
#include "ImageDecoder/SvgDrawingCost.hpp"
#include "MacHostPlatform/Images/ImageFormat.hpp"

namespace vemora {

namespace {

// Encoders write ten scans for a colour image in progressive order, and at most
// sixty for the ten components a JPEG may have.
constexpr std::size_t maximumJpegScans = 64;

// The name of each format's reader, in the order of ImageFormat.
constexpr const char* qtNames[] = {"png", "jpeg", "gif", "bmp", "ico", "xpm", "svg"};

std::uint64_t pixels(QSize size) {
  return static_cast<std::uint64_t>(std::max(size.width(), 0)) * static_cast<std::uint64_t>(std::max(size.height(), 0));
}

bool guiApplicationRuns() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The bytes the decoded image may take, in whole megabytes rounded up, as Qt
// takes its allocation limit.
int allocationLimitMegabytes(const ImageDecodeBounds& bounds) {
  return static_cast<int>((bounds.maximumPixels * bounds.maximumPixelBytes + (1 << 20) - 1) >> 20);
}

// The bytes a pixel takes as Qt holds an image of `format`; four, as most
// formats, when the reader cannot tell before decoding.
std::uint64_t pixelBytes(QImage::Format format) {
  if (format == QImage::Format_Invalid) return 4;
  return (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8;
}

// `size` scaled, in its proportions, for its larger side to be `side`.
QSize fitted(QSize size, int side) {
  double scale = static_cast<double>(side) / std::max(size.width(), size.height());
  return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
               std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

std::optional<QImage> read(std::span<const std::uint8_t> bytes, ImageFormat format, const ImageDecodeBounds& bounds,
                           std::chrono::steady_clock::time_point deadline) {
  DeadlineBuffer device(bytes, deadline);
  device.open(QIODevice::ReadOnly);
  QImageReader reader(&device, qtNames[static_cast<int>(format)]);
  // The reader the format names, or none: never one that another plugin offers.
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isEmpty()) return std::nullopt;
  if (format == ImageFormat::svg) {
    reader.setScaledSize(fitted(size, bounds.drawnSide));
  } else if (pixels(size) > bounds.maximumPixels ||
             pixels(size) * pixelBytes(reader.imageFormat()) > bounds.maximumPixels * bounds.maximumPixelBytes) {
    return std::nullopt;
  } else if (format == ImageFormat::jpeg && std::max(size.width(), size.height()) > bounds.drawnSide) {
    // Asked for a smaller JPEG, libjpeg decodes it at an eighth, a quarter or a
    // half of its size directly, in a fraction of the whole decode's time and
    // memory: a photo's cover is drawn at 256 pixels, and a slow machine must
    // not run past the cover's time on the pixels that are thrown away.
    reader.setScaledSize(fitted(size, bounds.drawnSide));
  }
  QImage image;
  if (!reader.read(&image) || image.isNull() || device.expired() || pixels(image.size()) > bounds.maximumPixels) {
    return std::nullopt;
  }
  return image;
}

std::optional<QImage> decode(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds,
                             std::chrono::steady_clock::time_point deadline);

// Each pixel an SVG embeds is held by the renderer as it draws, with a
// premultiplied copy made while it is decoded: eight bytes.
constexpr std::uint64_t embeddedPixelBytes = 8;

// Whether the images an SVG embeds are PNGs and JPEGs that decode by the rules
// of any image, within the use's bytes all together; a PNG holding text or a
// colour profile is refused, since the renderer reads it whole, compressed
// chunks and all. Decoded here first, so that the renderer, reading the same
// bytes with the same readers, finds each of them an image.
bool embeddedImagesDecode(const std::vector<QByteArray>& images, const ImageDecodeBounds& bounds,
                          std::chrono::steady_clock::time_point deadline) {
  std::uint64_t bytesLeft = bounds.maximumPixels * bounds.maximumPixelBytes;
  for (const QByteArray& image : images) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.data()),
                                        static_cast<std::size_t>(image.size()));
    auto format = imageFormatOf(bytes);
    if (!(format == ImageFormat::jpeg || (format == ImageFormat::png && !holdsCompressedChunks(bytes)))) return false;
    ImageDecodeBounds within = bounds;
    within.maximumPixels = std::min(bounds.maximumPixels, bytesLeft / embeddedPixelBytes);
    auto decoded = decode(bytes, within, deadline);
    if (!decoded) return false;
    bytesLeft -= pixels(decoded->size()) * embeddedPixelBytes;
  }
  return true;
}

std::optional<QImage> decode(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds,
                             std::chrono::steady_clock::time_point deadline) {
  auto format = imageFormatOf(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::png: {
      auto chunks = pngImageChunks(bytes);
      if (!chunks) return std::nullopt;
      return read(*chunks, *format, bounds, deadline);
    }
    case ImageFormat::jpeg:
      if (jpegScanCount(bytes) > maximumJpegScans) return std::nullopt;
      break;
    case ImageFormat::ico: {
      auto first = IcoFirstImage::of(bytes);
      if (!first) return std::nullopt;
      if (first->isPng) return decode(first->data, bounds, deadline);
      if (first->bitmapPixels > bounds.maximumPixels) return std::nullopt;
      break;
    }
    case ImageFormat::svg: {
      if (!guiApplicationRuns() || bounds.drawnSide <= 0) return std::nullopt;
      auto cost = SvgDrawingCost::of(bytes, bounds.drawnSide);
      if (!cost || !embeddedImagesDecode(cost->embeddedImages, bounds, deadline)) return std::nullopt;
      break;
    }
    case ImageFormat::gif:
    case ImageFormat::bmp:
    case ImageFormat::xpm:
      break;
  }
  return read(bytes, *format, bounds, deadline);
}

}  // namespace

std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds) {
  if (bounds.maximumPixels > largestDecodedPixels) return std::nullopt;
  // Qt's limit holds for the whole process, which decodes its images one at a
  // time, each within the same bounds. It counts the bytes of the image's own
  // format, so an image of deeper pixels may have fewer.
  QImageReader::setAllocationLimit(allocationLimitMegabytes(bounds));
  return decode(bytes, bounds, std::chrono::steady_clock::now() + bounds.maximumTime);
}

bool isSvgDocument(std::span<const std::uint8_t> bytes) { return imageFormatOf(bytes) == ImageFormat::svg; }

}  // namespace vemora
