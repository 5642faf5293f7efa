// vemora-image-decoder --pixels N --side N --time-ms N --memory N --bytes N
//
// Decodes images from outside (icon files, players' covers) that the host hands
// it on standard input one after another, each as its length (eight bytes, this
// machine's order) and at most --bytes of image, by the rules of
// decodeBoundedImage within the use's bounds. For each it writes a
// DecodedImageHeader on standard output, followed by the pixels scaled down to
// fit --side, or empty for no image within the bounds. Status 0 at the end of
// its input; 1 when the input breaks off or its output fails; 2 for a wrong
// command line; 3 when it could not confine itself.
//
// Before it reads a byte of the image it holds its data to --memory and gives
// up every other descriptor, the network and other programs
// (confineImageDecoder). The host ends it when an image runs past the use's
// deadline; what a decoder costs beside the image counts against this process,
// not the host.

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ImageDecoder/BoundedImageDecoder.hpp"
#include "ImageDecoder/DecoderConfinement.hpp"

namespace {

using namespace vemora;

struct Options {
  ImageDecodeBounds bounds;
  std::uint64_t memoryBytes = 0;
  std::size_t maximumBytes = 0;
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
  for (const char* name : {"--pixels", "--side", "--time-ms", "--memory", "--bytes"}) {
    if (!values.contains(name)) return std::nullopt;
  }
  if (argc != 11 || values["--side"] == 0 || values["--side"] > 4096) return std::nullopt;
  Options options;
  options.bounds = {.maximumPixels = values["--pixels"],
                    .drawnSide = static_cast<int>(values["--side"]),
                    .maximumTime = std::chrono::milliseconds(values["--time-ms"])};
  options.memoryBytes = values["--memory"];
  options.maximumBytes = static_cast<std::size_t>(values["--bytes"]);
  return options;
}

// Exactly `size` bytes of standard input; false at its end or on an error.
bool readExactly(void* data, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    ssize_t count = ::read(STDIN_FILENO, at, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    at += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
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

bool writeImage(const QImage& decoded, int side) {
  QImage image = decoded;
  if (image.width() > side || image.height() > side) {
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

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs("usage: vemora-image-decoder --pixels N --side N --time-ms N --memory N --bytes N\n", stderr);
    return 2;
  }
  try {
    confineImageDecoder(options->memoryBytes);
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
    if (!readExactly(&length, sizeof length)) return 0;
    if (length == 0 || length > options->maximumBytes) return 1;
    std::vector<std::uint8_t> bytes(length);
    if (!readExactly(bytes.data(), bytes.size())) return 1;
    if (!application && isSvgDocument(bytes)) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      application = std::make_unique<QGuiApplication>(applicationArgc, argv);
    }
    std::optional<QImage> image = decodeBoundedImage(bytes, options->bounds);
    if (!(image ? writeImage(*image, options->bounds.drawnSide) : writeNone())) return 1;
  }
}
