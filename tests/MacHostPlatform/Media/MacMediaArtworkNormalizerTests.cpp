#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <random>

#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostPlatform/Media/StrictBase64.hpp"

namespace vemora {
namespace {

namespace Artwork = MacMediaArtworkNormalizer;

Bytes encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return Bytes(data.begin(), data.end());
}

std::string base64Of(const Bytes& bytes) { return base64Encoded(bytes); }

QImage filled(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Random pixels do not compress, so the PNG's size follows its pixel count.
QImage noise(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  std::mt19937 random(7);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x)
      image.setPixel(x, y, qRgba(random() & 0xFF, random() & 0xFF, random() & 0xFF, random() & 0xFF));
  }
  return image;
}

QImage decodedPNG(const Bytes& png) {
  QImage image;
  EXPECT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  return image;
}

// A PNG that announces `width` x `height` pixels and holds none of them.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint8_t colourType) {
  Bytes header = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  chunk.insert(chunk.end(), {8, colourType, 0, 0, 0});
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : chunk) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  crc ^= 0xFFFFFFFF;
  header.insert(header.end(), {0, 0, 0, 13});
  header.insert(header.end(), chunk.begin(), chunk.end());
  for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(crc >> shift));
  return header;
}

TEST(StrictBase64, DecodesOnlyThePaddedStandardAlphabet) {
  EXPECT_EQ(decodeStrictBase64("QUJD"), (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(decodeStrictBase64("QUI="), (Bytes{'A', 'B'}));
  EXPECT_EQ(decodeStrictBase64("+/8="), (Bytes{0xFB, 0xFF}));
  EXPECT_EQ(decodeStrictBase64(""), Bytes{});
  for (const char* bad : {"QUI", "QU\nJD", "QUJD ", "-_8=", "Q===", "QU=D", "QUJD\r\n"}) {
    EXPECT_EQ(decodeStrictBase64(bad), std::nullopt) << bad;
  }
}

TEST(MacMediaArtworkNormalizer, DropsWhatCannotBeShownAndNamesWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> base64;
    MacMediaArtworkNormalizationResult expected;
  };
  const std::vector<Case> cases = {
      {"no artwork", std::nullopt, {}},
      {"outside the alphabet", "QU*D", {std::nullopt, 0, "invalid-base64-or-empty"}},
      {"line break", "QUJD\nQUJD", {std::nullopt, 0, "invalid-base64-or-empty"}},
      {"zero bytes", "", {std::nullopt, 0, "invalid-base64-or-empty"}},
      {"no image",
       base64Of(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}),
       {std::nullopt, 0, "image-decode-failed"}},
      // Refused from the header alone: 400 and 72 megapixels, the second of
      // which Qt's own limit would still allocate as one byte per pixel.
      {"20000 x 20000", base64Of(pngHeaderOnly(20000, 20000, 6)), {std::nullopt, 0, "image-decode-failed"}},
      {"9000 x 8000 grey", base64Of(pngHeaderOnly(9000, 8000, 0)), {std::nullopt, 0, "image-decode-failed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Artwork::normalize(c.base64, "image/png"), c.expected) << c.name;
}

TEST(MacMediaArtworkNormalizer, FitsAnyImageOntoATransparentSquareOf256) {
  struct Case {
    const char* name;
    Bytes input;
    QPoint band;  // a pixel outside the fitted image
  };
  const std::vector<Case> cases = {
      {"wide PNG", encoded(filled(200, 100, Qt::red), "PNG"), QPoint(128, 10)},
      {"tall JPEG", encoded(filled(30, 60, Qt::red), "JPEG"), QPoint(10, 128)},
      {"small square BMP", encoded(filled(16, 16, Qt::red), "BMP"), QPoint(-1, -1)},
  };
  for (const auto& c : cases) {
    auto result = Artwork::normalize(base64Of(c.input), std::nullopt);
    ASSERT_TRUE(result.data) << c.name << " " << result.dropReason.value_or("");
    EXPECT_EQ(result.size, 256u) << c.name;
    QImage thumbnail = decodedPNG(*result.data);
    EXPECT_EQ(thumbnail.size(), QSize(256, 256)) << c.name;
    QColor centre = thumbnail.pixelColor(128, 128);
    EXPECT_EQ(centre.alpha(), 255) << c.name;
    EXPECT_GT(centre.red(), 200) << c.name;
    if (c.band.x() >= 0) {
      EXPECT_EQ(thumbnail.pixelColor(c.band).alpha(), 0) << c.name;
    }
  }
}

TEST(MacMediaArtworkNormalizer, StepsDownTheSizesUntilThePNGFitsTheInclusiveCap) {
  QImage cover = noise(300);
  int firstFitting = 0;
  for (int side : Artwork::sides) {
    if (Artwork::pngData(cover, side)->size() <= Artwork::byteCap) {
      firstFitting = side;
      break;
    }
  }
  ASSERT_LT(firstFitting, 256) << "random pixels should not fit at 256";
  auto result = Artwork::normalize(base64Of(encoded(cover, "PNG")), "image/png");
  EXPECT_EQ(result.size, static_cast<std::uint32_t>(firstFitting));
  ASSERT_TRUE(result.data);
  EXPECT_LE(result.data->size(), Artwork::byteCap);
  EXPECT_EQ(decodedPNG(*result.data).size(), QSize(firstFitting, firstFitting));

  std::vector<int> tried;
  auto exactlyCapAt96 = [&](const QImage&, int side) -> std::optional<Bytes> {
    tried.push_back(side);
    return Bytes(side > 96 ? Artwork::byteCap + 1 : Artwork::byteCap, 0);
  };
  auto at96 = Artwork::normalize(base64Of(encoded(filled(8, 8, Qt::blue), "PNG")), std::nullopt, exactlyCapAt96);
  EXPECT_EQ(at96.size, 96u);
  EXPECT_EQ(at96.data->size(), Artwork::byteCap);
  EXPECT_EQ(tried, (std::vector<int>{256, 192, 128, 96}));
}

TEST(MacMediaArtworkNormalizer, PassesASmallPNGThroughOnlyWhenEveryRenderingFailsAndTheTypeSaysPNG) {
  auto neverRenders = [](const QImage&, int) -> std::optional<Bytes> { return std::nullopt; };
  Bytes small = encoded(noise(150), "PNG");
  ASSERT_GT(small.size(), 85000u);
  ASSERT_LE(small.size(), Artwork::byteCap);
  Bytes large = encoded(noise(200), "PNG");
  ASSERT_GT(large.size(), Artwork::byteCap);

  struct Case {
    const Bytes* input;
    std::optional<std::string> mimeType;
    bool passed;
  };
  for (auto c : {Case{&small, "image/PNG", true}, Case{&small, "image/png", true}, Case{&small, "image/jpeg", false},
                 Case{&small, std::nullopt, false}, Case{&large, "image/png", false}}) {
    auto result = Artwork::normalize(base64Of(*c.input), c.mimeType, neverRenders);
    if (c.passed) {
      EXPECT_EQ(result, (MacMediaArtworkNormalizationResult{*c.input, 150, std::nullopt}));
    } else {
      EXPECT_EQ(result, (MacMediaArtworkNormalizationResult{std::nullopt, 0, "over-128-kib-cap"}))
          << c.mimeType.value_or("none");
    }
  }
}

}  // namespace
}  // namespace vemora
