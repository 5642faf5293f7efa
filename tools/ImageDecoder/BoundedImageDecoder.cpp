#include "ImageDecoder/BoundedImageDecoder.hpp"

#include <QGuiApplication>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "ImageDecoder/DeadlineBuffer.hpp"
#include "ImageDecoder/IcoFirstImage.hpp"
#include "ImageDecoder/JpegScanCount.hpp"
#include "ImageDecoder/PngImageChunks.hpp"
#include "ImageDecoder/SvgDrawingCost.hpp"

namespace vemora {

namespace {

enum class Format { png, jpeg, gif, bmp, ico, xpm, svg };

// Encoders write ten scans for a colour image in progressive order, and at most
// sixty for the ten components a JPEG may have.
constexpr std::size_t maximumJpegScans = 64;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

// The format the content shows, as Qt's readers recognise it. A compressed SVG
// (SVGZ) is none: it would be inflated without a bound.
std::optional<Format> formatOf(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (startsAsPng(bytes)) return Format::png;
  if (startsWith(bytes, "\xFF\xD8\xFF"sv)) return Format::jpeg;
  if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) return Format::gif;
  if (startsWith(bytes, "BM"sv)) return Format::bmp;
  if (startsWith(bytes, "\0\0\1\0"sv) || startsWith(bytes, "\0\0\2\0"sv)) return Format::ico;
  if (startsWith(bytes, "/* XPM */"sv)) return Format::xpm;
  // An SVG document starts, past a byte order mark and white space, as Qt's
  // reader looks for it.
  auto text = bytes;
  if (startsWith(text, "\xEF\xBB\xBF"sv)) text = text.subspan(3);
  while (!text.empty() && std::isspace(text.front())) text = text.subspan(1);
  for (std::string_view start : {"<?xml"sv, "<svg"sv, "<!--"sv, "<!DOCTYPE svg"sv}) {
    if (startsWith(text, start)) return Format::svg;
  }
  return std::nullopt;
}

// The name of each format's reader, in the order of Format.
constexpr const char* qtNames[] = {"png", "jpeg", "gif", "bmp", "ico", "xpm", "svg"};

std::uint64_t pixels(QSize size) {
  return static_cast<std::uint64_t>(std::max(size.width(), 0)) * static_cast<std::uint64_t>(std::max(size.height(), 0));
}

bool guiApplicationRuns() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// In whole megabytes, rounded up, as Qt takes it.
int allocationLimitMegabytes(std::uint64_t pixels) { return static_cast<int>((pixels * 4 + (1 << 20) - 1) >> 20); }

// `size` scaled, in its proportions, for its larger side to be `side`.
QSize fitted(QSize size, int side) {
  double scale = static_cast<double>(side) / std::max(size.width(), size.height());
  return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
               std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

std::optional<QImage> read(std::span<const std::uint8_t> bytes, Format format, const ImageDecodeBounds& bounds,
                           std::chrono::steady_clock::time_point deadline) {
  DeadlineBuffer device(bytes, deadline);
  device.open(QIODevice::ReadOnly);
  QImageReader reader(&device, qtNames[static_cast<int>(format)]);
  // The reader the format names, or none: never one that another plugin offers.
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isEmpty()) return std::nullopt;
  if (format == Format::svg) {
    reader.setScaledSize(fitted(size, bounds.drawnSide));
  } else if (pixels(size) > bounds.maximumPixels) {
    return std::nullopt;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull() || device.expired() || pixels(image.size()) > bounds.maximumPixels) {
    return std::nullopt;
  }
  return image;
}

std::optional<QImage> decode(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds,
                             std::chrono::steady_clock::time_point deadline) {
  auto format = formatOf(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::png: {
      auto chunks = pngImageChunks(bytes);
      if (!chunks) return std::nullopt;
      return read(*chunks, *format, bounds, deadline);
    }
    case Format::jpeg:
      if (jpegScanCount(bytes) > maximumJpegScans) return std::nullopt;
      break;
    case Format::ico: {
      auto first = IcoFirstImage::of(bytes);
      if (!first) return std::nullopt;
      if (first->isPng) return decode(first->data, bounds, deadline);
      if (first->bitmapPixels > bounds.maximumPixels) return std::nullopt;
      break;
    }
    case Format::svg:
      if (!guiApplicationRuns() || bounds.drawnSide <= 0 || !SvgDrawingCost::of(bytes, bounds.drawnSide)) {
        return std::nullopt;
      }
      break;
    case Format::gif:
    case Format::bmp:
    case Format::xpm:
      break;
  }
  return read(bytes, *format, bounds, deadline);
}

}  // namespace

std::optional<QImage> decodeBoundedImage(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds) {
  if (bounds.maximumPixels > largestDecodedPixels) return std::nullopt;
  // Qt's limit holds for the whole process, which decodes its images one at a
  // time, each within the same bounds.
  QImageReader::setAllocationLimit(allocationLimitMegabytes(bounds.maximumPixels));
  return decode(bytes, bounds, std::chrono::steady_clock::now() + bounds.maximumTime);
}

bool isSvgDocument(std::span<const std::uint8_t> bytes) { return formatOf(bytes) == Format::svg; }

}  // namespace vemora
