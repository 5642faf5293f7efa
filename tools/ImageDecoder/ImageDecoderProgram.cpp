#include "ImageDecoder/ImageDecoderProgram.hpp"

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QtGlobal>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ImageDecoder/DecoderConfinement.hpp"

namespace vemora {

namespace {

struct Options {
  ImageDecodeBounds bounds;
  std::uint64_t memoryBytes = 0;
  std::size_t maximumBytes = 0;
  std::optional<pid_t> host;
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char** argv) {
  std::map<std::string_view, std::uint64_t> values;
  for (int index = 1; index + 1 < argc; index += 2) {
    auto value = number(argv[index + 1]);
    if (!value) return std::nullopt;
    values[argv[index]] = *value;
  }
  for (const char* name : {"--pixels", "--side", "--time-ms", "--pixel-bytes", "--memory", "--bytes"}) {
    if (!values.contains(name)) return std::nullopt;
  }
  bool host = values.contains("--host");
  if (argc != (host ? 15 : 13) || values["--side"] == 0 || values["--side"] > 4096 || values["--pixel-bytes"] == 0 ||
      values["--pixel-bytes"] > 16 || (host && (values["--host"] == 0 || values["--host"] > INT32_MAX))) {
    return std::nullopt;
  }
  Options options;
  if (host) options.host = static_cast<pid_t>(values["--host"]);
  options.bounds = {.maximumPixels = values["--pixels"],
                    .drawnSide = static_cast<int>(values["--side"]),
                    .maximumTime = std::chrono::milliseconds(values["--time-ms"]),
                    .maximumPixelBytes = values["--pixel-bytes"]};
  options.memoryBytes = values["--memory"];
  options.maximumBytes = static_cast<std::size_t>(values["--bytes"]);
  return options;
}

// Up to `size` bytes of standard input: fewer only at its end or on an error.
std::size_t readUpTo(void* data, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t count = ::read(STDIN_FILENO, at + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

bool writeAll(const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t count = ::write(STDOUT_FILENO, at, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    at += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// The answer for an image that is none within the bounds.
bool writeNone() {
  DecodedImageHeader header;
  return writeAll(&header, sizeof header);
}

// Qt scales from a premultiplied image, and makes one as a copy of any other:
// made in place here where the depth stays, so that the largest image the
// bounds allow is held once.
void premultiplyInPlace(QImage& image) {
  if (image.format() == QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32_Premultiplied);
  if (image.format() == QImage::Format_RGBA64) image.convertTo(QImage::Format_RGBA64_Premultiplied);
}

bool writeImage(QImage image, int side) {
  const QSize decoded = image.size();
  if (image.width() > side || image.height() > side) {
    premultiplyInPlace(image);
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return false;
  DecodedImageHeader header;
  header.decodedWidth = static_cast<std::uint32_t>(decoded.width());
  header.decodedHeight = static_cast<std::uint32_t>(decoded.height());
  header.width = static_cast<std::uint32_t>(image.width());
  header.height = static_cast<std::uint32_t>(image.height());
  if (!writeAll(&header, sizeof header)) return false;
  for (int row = 0; row < image.height(); ++row) {
    if (!writeAll(image.constScanLine(row), static_cast<std::size_t>(image.width()) * 4)) return false;
  }
  return true;
}

// Qt's warnings (a profile libpng finds wrong, a runtime folder it lacks) are
// no words of the decoder's: its standard error carries only why it stopped,
// which the host shows. A fatal message still ends it, in its own words.
void dropQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) std::fprintf(stderr, "vemora-image-decoder: %s\n", qPrintable(message));
}

}  // namespace

int runImageDecoder(int argc, char** argv, ImageDecode decode) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(
        "usage: vemora-image-decoder --pixels N --side N --time-ms N --pixel-bytes N --memory N --bytes N "
        "[--host PID]\n",
        stderr);
    return 2;
  }
  qInstallMessageHandler(dropQtWarnings);
  try {
    confineImageDecoder(options->memoryBytes, options->host);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vemora-image-decoder: %s\n", error.what());
    return 3;
  }
  // An SVG's text needs the font database, which only a GUI application has;
  // the offscreen platform needs no display. It is made at the first SVG, and
  // other formats start faster without.
  std::unique_ptr<QGuiApplication> application;
  static int applicationArgc = 1;
  for (;;) {
    std::uint64_t length = 0;
    std::size_t lengthBytes = readUpTo(&length, sizeof length);
    if (lengthBytes == 0) return 0;  // the input ended between images
    if (lengthBytes < sizeof length || length == 0 || length > options->maximumBytes) return 1;
    std::vector<std::uint8_t> bytes(length);
    if (readUpTo(bytes.data(), bytes.size()) < bytes.size()) return 1;
    if (!application && isSvgDocument(bytes)) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      application = std::make_unique<QGuiApplication>(applicationArgc, argv);
    }
    std::optional<QImage> image = decode(bytes, options->bounds);
    if (!(image ? writeImage(std::move(*image), options->bounds.drawnSide) : writeNone())) return 1;
  }
}

}  // namespace vemora
