#include "ImageDecoder/BoundedImageDecoder.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImageReader>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ImageDecoder/JpegScanCount.hpp"
#include "ImageDecoder/PngImageChunks.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/HexBytes.hpp"
#include "support/PeakMemory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// As the app catalog decodes icons (the decoder program runs these rules).
const ImageDecodeBounds iconBounds{IconFile::maximumPixels, 64, IconFile::maximumDecodeTime,
                                   IconFile::maximumPixelBytes};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool isRed(QColor colour) { return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(BoundedImageDecoder, ReadsTheFormatsItKnowsByTheirContentAndNoOthers) {
  const QImage red = test::filledImage(24, 16, Qt::red);
  const struct {
    const char* name;
    Bytes bytes;
    QSize size;  // empty when refused
  } cases[] = {
      {"PNG", test::encodedImage(red, "PNG"), {24, 16}},
      {"JPEG", test::encodedImage(red, "JPEG"), {24, 16}},
      {"progressive JPEG", test::encodedImage(red, "JPEG", true), {24, 16}},
      {"GIF", test::redPixelGif(), {1, 1}},
      {"BMP", test::encodedImage(red, "BMP"), {24, 16}},
      {"XPM", test::encodedImage(red, "XPM"), {24, 16}},
      {"ICO", test::encodedImage(red, "ICO"), {24, 16}},
      {"ICO holding a PNG", test::icoHoldingPng(24, test::encodedImage(red, "PNG")), {24, 16}},
      {"PPM, which icons and covers never are", test::encodedImage(red, "PPM"), {}},
      {"compressed SVG, which would inflate unbounded", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}, {}},
      {"no image", bytesOf("not an image at all"), {}},
  };
  for (const auto& c : cases) {
    auto image = decodeBoundedImage(c.bytes, iconBounds);
    if (c.size.isEmpty()) {
      EXPECT_FALSE(image) << c.name;
      continue;
    }
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->size(), c.size) << c.name;
    EXPECT_TRUE(isRed(image->pixelColor(0, 0))) << c.name << " " << image->pixelColor(0, 0).name().toStdString();
  }
}

// libpng inflates every compressed text chunk before the header is read, and Qt
// copies each text twice more: a 0.8 MB file cost 3.8 GB.
TEST(BoundedImageDecoder, DecodesAPngFromItsImageChunksAloneAndKeepsItsTransparency) {
  const Bytes textual = test::redPixelPngWithText(100, 7'900'000);
  long peakBefore = test::peakResidentMegabytes(::getpid());
  auto started = std::chrono::steady_clock::now();
  auto image = decodeBoundedImage(textual, iconBounds);
  double seconds = secondsSince(started);
  long grown = test::peakResidentMegabytes(::getpid()) - peakBefore;
  std::printf("The PNG of %zu bytes decoded in %.2f s; the peak memory grew by %ld MB.\n", textual.size(), seconds,
              grown);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(1, 1));
  EXPECT_TRUE(isRed(image->pixelColor(0, 0)));
  EXPECT_LT(grown, 100);
  EXPECT_LT(seconds, 10);

  // A palette with a transparent entry (PLTE and tRNS), beside a text chunk.
  QImage palette(2, 1, QImage::Format_Indexed8);
  palette.setColorTable({qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255)});
  palette.setPixel(0, 0, 0);
  palette.setPixel(1, 0, 1);
  palette.setText("Comment", "a tEXt chunk");
  auto kept = decodeBoundedImage(test::encodedImage(palette, "PNG"), iconBounds);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pixelColor(0, 0).alpha(), 0);
  EXPECT_TRUE(isRed(kept->pixelColor(1, 0)));
}

TEST(PngImageChunks, RefusesWhatIsNoPngStream) {
  const Bytes header = test::pngHeaderOnly(1, 1, 6);
  const Bytes signature(header.begin(), header.begin() + 8);
  Bytes cut = test::blackGreyPng(4, 4);
  cut.resize(cut.size() - 20);  // the image data's chunk now runs past the end
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no signature", Bytes(header.begin() + 1, header.end())},
      {"no header first", test::concat(signature, test::pngChunk("IDAT", {0}))},
      {"a chunk past the end", cut},
      {"an unknown critical chunk", test::concat(header, test::pngChunk("ABCD", {}))},
  };
  for (const auto& c : cases) EXPECT_EQ(pngImageChunks(c.bytes), std::nullopt) << c.name;
}

// A progressive decoder passes over the whole image for every scan: one scan
// repeated to fill 4 MiB took ten minutes.
TEST(BoundedImageDecoder, RefusesAJpegOfMoreScansThanEncodersWrite) {
  const Bytes progressive = test::encodedImage(test::filledImage(64, 64, Qt::red), "JPEG", true);
  EXPECT_TRUE(decodeBoundedImage(progressive, iconBounds));

  const Bytes repeated = test::jpegWithRepeatedScan(2048, 4 * 1024 * 1024);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(decodeBoundedImage(repeated, iconBounds));
  std::printf("The JPEG of %zu scans was answered in %.2f s.\n", jpegScanCount(repeated), secondsSince(started));
  EXPECT_LT(secondsSince(started), 5);
}

TEST(JpegScanCount, CountsTheScansOfTheStreamAlone) {
  const Bytes baseline = test::encodedImage(test::filledImage(16, 16, Qt::red), "JPEG");
  // Random pixels fill the scan with bytes that look like markers.
  QImage noise(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) noise.setPixel(x, y, qRgb((x * 97 + y * 31) % 256, (x * y) % 256, (x ^ y) * 4 % 256));
  }
  // An application segment holding a whole JPEG, as a thumbnail does, then the
  // image itself past its start marker.
  const std::size_t length = baseline.size() + 2;
  Bytes thumbnailed = {
      0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  thumbnailed.insert(thumbnailed.end(), baseline.begin(), baseline.end());
  thumbnailed.insert(thumbnailed.end(), baseline.begin() + 2, baseline.end());
  const Bytes progressive = test::encodedImage(test::filledImage(16, 16, Qt::red), "JPEG", true);

  EXPECT_EQ(jpegScanCount(baseline), 1u);
  EXPECT_EQ(jpegScanCount(test::encodedImage(noise, "JPEG")), 1u);
  EXPECT_EQ(jpegScanCount(thumbnailed), 1u);
  EXPECT_TRUE(decodeBoundedImage(thumbnailed, iconBounds));
  // libjpeg's progression for a colour image.
  EXPECT_EQ(jpegScanCount(progressive), 10u);
  EXPECT_EQ(jpegScanCount(bytesOf("no JPEG")), 0u);
}

// An icon file's directory says little of what its first image holds.
TEST(BoundedImageDecoder, DecodesAnIconFilesFirstImageWithinTheBoundsOfAnyImage) {
  // A bitmap whose entry says 0 (256) takes its size from its own header.
  Bytes bitmap = test::icoHoldingPng(0, Bytes(40, 0));
  const std::size_t header = 22;
  bitmap[header] = 40;
  for (auto [at, value] : {std::pair{4, 30000u}, std::pair{8, 60000u}}) {
    for (int byte = 0; byte < 4; ++byte) bitmap[header + at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
  }
  Bytes beyond = test::icoHoldingPng(16, test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG"));
  beyond[18] = 0xFF;  // the image's offset, past the end

  const struct {
    const char* name;
    Bytes bytes;
    bool decoded;
  } cases[] = {
      {"a 7000 x 7000 PNG in an entry of 16 x 16", test::icoHoldingPng(16, test::blackGreyPng(7000, 7000)), false},
      {"a PNG of compressed text", test::icoHoldingPng(1, test::redPixelPngWithText(20, 7'900'000)), true},
      {"a bitmap whose header says 30000 x 30000", bitmap, false},
      {"an image lying past the end", beyond, false},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(decodeBoundedImage(c.bytes, iconBounds).has_value(), c.decoded) << c.name;
    EXPECT_LT(secondsSince(started), 5) << c.name;
  }
}

TEST(BoundedImageDecoder, StopsReadingOnceTheDecodeRunsPastItsTime) {
  const Bytes png = test::encodedImage(test::filledImage(300, 300, Qt::red), "PNG");
  EXPECT_TRUE(decodeBoundedImage(png, iconBounds));
  ImageDecodeBounds noTime = iconBounds;
  noTime.maximumTime = 0ms;
  EXPECT_FALSE(decodeBoundedImage(png, noTime));
}

// Its text needs the font database, which only a GUI application has: without
// one, Qt's SVG reader ends the process.
TEST(BoundedImageDecoder, DrawsSvgOnlyWithAGuiApplicationAtTheSideItIsDrawnAt) {
  ASSERT_TRUE(QImageReader::supportedImageFormats().contains("svg"))
      << "Qt's SVG plugin is missing: scripts/setup.sh installs libqt6svg6";
  const Bytes wide = bytesOf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"24\">"
      "<rect width=\"48\" height=\"24\" fill=\"red\"/><text y=\"20\">Hi</text></svg>");
  EXPECT_FALSE(decodeBoundedImage(wide, iconBounds)) << "no GUI application";

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "vemora-tests";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  for (int side : {16, 64, 256}) {
    auto image = decodeBoundedImage(wide, {IconFile::maximumPixels, side, IconFile::maximumDecodeTime});
    ASSERT_TRUE(image) << side;
    EXPECT_EQ(image->size(), QSize(side, side / 2));
    EXPECT_TRUE(isRed(image->pixelColor(side / 2 - 1, side / 8)));
  }
  // Drawn costs too much: a hundred million copies of a line.
  std::string copies = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\"><defs>";
  copies += "<path id=\"g0\" d=\"M0 0 L48 48\" stroke=\"red\"/>";
  for (int level = 1; level <= 8; ++level) {
    copies += "<g id=\"g" + std::to_string(level) + "\">";
    for (int copy = 0; copy < 10; ++copy) copies += "<use href=\"#g" + std::to_string(level - 1) + "\"/>";
    copies += "</g>";
  }
  copies += "</defs><use href=\"#g8\"/></svg>";
  EXPECT_FALSE(decodeBoundedImage(bytesOf(copies), iconBounds));

  // A style sheet that a file outside holds (here one that would paint the
  // square blue): the renderer would read it, and the pixels would tell what
  // the file holds. The document is refused with or without the file, which
  // is never opened.
  test::TemporaryDirectory folder;
  const auto sheet = folder.path() / "sheet.css";
  std::ofstream(sheet) << "rect { fill: blue }";
  const Bytes styled = bytesOf("<?xml-stylesheet type=\"text/css\" href=\"" + sheet.string() +
                               "\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
                               "<rect width=\"48\" height=\"48\" fill=\"red\"/></svg>");
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, sheet.c_str(), IN_OPEN | IN_ACCESS), 0);
  EXPECT_FALSE(decodeBoundedImage(styled, iconBounds)) << "with the style sheet";
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the style sheet was opened";
  ::close(watch);
  std::filesystem::remove(sheet);
  EXPECT_FALSE(decodeBoundedImage(styled, iconBounds)) << "without the style sheet";
}

// Qt holds a PNG of 16 bits a channel at eight bytes a pixel: an icon of the
// largest side allowed is decoded in any depth, and a use that allows four
// bytes a pixel takes half as many of such pixels.
TEST(BoundedImageDecoder, CountsThePixelsOfAnImageInTheBytesOfItsOwnFormat) {
  // White, which every format holds, grey among them.
  auto png = [](int side, QImage::Format format) {
    return test::encodedImage(test::filledImage(side, side, Qt::white).convertToFormat(format), "PNG");
  };
  // Time enough for the largest images on a loaded machine: this is about bytes.
  ImageDecodeBounds eightBytes = iconBounds;
  eightBytes.maximumTime = 60s;
  ImageDecodeBounds fourBytes = eightBytes;
  fourBytes.maximumPixelBytes = 4;
  const struct {
    const char* name;
    Bytes image;
    ImageDecodeBounds bounds;
    bool decoded;
  } cases[] = {
      {"16-bit colour and alpha at 2048", png(2048, QImage::Format_RGBA64), eightBytes, true},
      {"16-bit colour at 2048", png(2048, QImage::Format_RGBX64), eightBytes, true},
      {"16-bit grey at 2048", png(2048, QImage::Format_Grayscale16), eightBytes, true},
      {"8-bit colour and alpha at 2048", png(2048, QImage::Format_ARGB32), eightBytes, true},
      {"16-bit colour and alpha at 2048, four bytes allowed", png(2048, QImage::Format_RGBA64), fourBytes, false},
      {"16-bit colour and alpha at 1448, four bytes allowed", png(1448, QImage::Format_RGBA64), fourBytes, true},
      {"16-bit colour and alpha past 2048", png(2049, QImage::Format_RGBA64), eightBytes, false},
  };
  for (const auto& c : cases) {
    auto image = decodeBoundedImage(c.image, c.bounds);
    EXPECT_EQ(image.has_value(), c.decoded) << c.name;
    if (image) {
      EXPECT_EQ(image->pixelColor(7, 7).rgb(), QColor(Qt::white).rgb()) << c.name;
    }
  }
}

// An SVG that wraps a raster image in a data: URL is drawn when that image is
// a PNG or a JPEG that the rules of any image let through; anything else it
// embeds refuses the document.
TEST(BoundedImageDecoder, DrawsTheRasterImagesAnSvgEmbedsWithinTheRulesOfAnyImage) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "vemora-tests";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  auto wrapped = [](const Bytes& image) {
    QByteArray data(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
    return bytesOf(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"48\" "
        "height=\"48\"><image width=\"48\" height=\"48\" xlink:href=\"data:image/png;base64," +
        data.toBase64().toStdString() + "\"/></svg>");
  };
  // Each image is held as the document is drawn: five of 1024 pixels a side
  // are more than an icon's bytes.
  std::string fiveImages = [&] {
    Bytes large = wrapped(test::encodedImage(test::filledImage(1024, 1024, Qt::red), "PNG"));
    std::string svg(large.begin(), large.end());
    std::size_t start = svg.find("<image");
    std::string image = svg.substr(start, svg.find("</svg>") - start);
    for (int copy = 0; copy < 4; ++copy) svg.insert(svg.find("</svg>"), image);
    return svg;
  }();
  const struct {
    const char* name;
    Bytes svg;
    bool drawn;
  } cases[] = {
      {"a PNG", wrapped(test::encodedImage(test::filledImage(16, 16, Qt::red), "PNG")), true},
      {"a JPEG", wrapped(test::encodedImage(test::filledImage(16, 16, Qt::red), "JPEG")), true},
      {"an SVG", wrapped(bytesOf(test::svgSquareWithText())), false},
      {"a GIF", wrapped(test::redPixelGif()), false},
      {"a PNG holding compressed text", wrapped(test::redPixelPngWithText(1, 1000)), false},
      {"a PNG of more pixels than an icon may have", wrapped(test::blackGreyPng(2049, 2048)), false},
      {"a JPEG of more scans than encoders write", wrapped(test::jpegWithRepeatedScan(16, 64 * 1024)), false},
      {"no image", wrapped(bytesOf("no image")), false},
      {"five PNGs of 1024 pixels", bytesOf(fiveImages), false},
  };
  for (const auto& c : cases) {
    auto image = decodeBoundedImage(c.svg, iconBounds);
    EXPECT_EQ(image.has_value(), c.drawn) << c.name;
    if (image) {
      EXPECT_TRUE(isRed(image->pixelColor(32, 32))) << c.name;
    }
  }
}

}  // namespace
}  // namespace vemora
