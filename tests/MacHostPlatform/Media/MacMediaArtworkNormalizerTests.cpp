/*
 * Tests the artwork normalizer, which turns base64 cover data and an optional MIME type into a
 * square PNG thumbnail within a byte cap, or into a reason for dropping it; the strict base64
 * decoder is tested alongside it. Fixtures build images in memory with Qt, encode them, and decode
 * the resulting PNG to check its size and pixels. Later tests pass a lambda in place of the PNG
 * renderer, to steer which sizes fit the cap and to force the pass-through path.
 */
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <random>

#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostPlatform/Media/StrictBase64.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"

namespace vemora {
namespace {

namespace Artwork = MacMediaArtworkNormalizer;

std::string base64Of(const Bytes& bytes) { return base64Encoded(bytes); }

// Random pixels do not compress, so the PNG's size follows its pixel count.
QImage noise(int side) {
  // The fixed seed 7 makes the noise repeatable, so the PNG sizes these tests depend on are the
  // same on every run.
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

// Only the standard alphabet with = padding and a length divisible by four decodes. Missing
// padding, spaces, line breaks, URL-safe characters, padding inside the text and three pad
// characters all give nullopt, while an empty string gives no bytes.
TEST(StrictBase64, DecodesOnlyThePaddedStandardAlphabet) {
  EXPECT_EQ(decodeStrictBase64("QUJD"), (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(decodeStrictBase64("QUI="), (Bytes{'A', 'B'}));
  EXPECT_EQ(decodeStrictBase64("+/8="), (Bytes{0xFB, 0xFF}));
  EXPECT_EQ(decodeStrictBase64(""), Bytes{});
  for (const char* bad : {"QUI", "QU\nJD", "QUJD ", "-_8=", "Q===", "QU=D", "QUJD\r\n"}) {
    EXPECT_EQ(decodeStrictBase64(bad), std::nullopt) << bad;
  }
}

// invalid-base64-or-empty covers text that does not decode as well as zero bytes.
// image-decode-failed covers bytes that are not an image and headers whose dimensions are refused
// before any pixels are read.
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
      {"20000 x 20000", base64Of(test::pngHeaderOnly(20000, 20000, 6)), {std::nullopt, 0, "image-decode-failed"}},
      {"9000 x 8000 grey", base64Of(test::pngHeaderOnly(9000, 8000, 0)), {std::nullopt, 0, "image-decode-failed"}},
  };
  // Every case passes image/png, so none of these drops depends on the type.
  for (const auto& c : cases) EXPECT_EQ(Artwork::normalize(c.base64, "image/png"), c.expected) << c.name;
}

// Each result is a 256-pixel square with an opaque, strongly red centre; the red check leaves room
// for JPEG loss. For a non-square input, a pixel in the band beside the fitted image must be fully
// transparent. The square BMP fills the whole thumbnail, so its band is marked (-1, -1) and not
// checked.
TEST(MacMediaArtworkNormalizer, FitsAnyImageOntoATransparentSquareOf256) {
  struct Case {
    const char* name;
    Bytes input;
    QPoint band;  // a pixel outside the fitted image
  };
  const std::vector<Case> cases = {
      {"wide PNG", test::encodedImage(test::filledImage(200, 100, Qt::red), "PNG"), QPoint(128, 10)},
      {"tall JPEG", test::encodedImage(test::filledImage(30, 60, Qt::red), "JPEG"), QPoint(10, 128)},
      {"small square BMP", test::encodedImage(test::filledImage(16, 16, Qt::red), "BMP"), QPoint(-1, -1)},
  };
  for (const auto& c : cases) {
    // No MIME type is given, so the type is not needed when decoding succeeds.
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
  // Uses the real renderer over the normalizer's own list of sides to find the first side whose
  // PNG of the noise image fits; normalize must then choose exactly that side.
  for (int side : Artwork::sides) {
    if (Artwork::pngData(cover, side)->size() <= Artwork::byteCap) {
      firstFitting = side;
      break;
    }
  }
  // Guards the premise: if the noise fitted at 256, the test would not exercise stepping down at
  // all.
  ASSERT_LT(firstFitting, 256) << "random pixels should not fit at 256";
  auto result = Artwork::normalize(base64Of(test::encodedImage(cover, "PNG")), "image/png");
  EXPECT_EQ(result.size, static_cast<std::uint32_t>(firstFitting));
  ASSERT_TRUE(result.data);
  EXPECT_LE(result.data->size(), Artwork::byteCap);
  EXPECT_EQ(decodedPNG(*result.data).size(), QSize(firstFitting, firstFitting));

  std::vector<int> tried;
  // Returns one byte over the cap above 96 and exactly the cap at 96 or below. The result at 96
  // therefore shows the cap is inclusive, and tried shows the order 256, 192, 128, 96 with no
  // smaller side tried after a fit.
  auto exactlyCapAt96 = [&](const QImage&, int side) -> std::optional<Bytes> {
    tried.push_back(side);
    return Bytes(side > 96 ? Artwork::byteCap + 1 : Artwork::byteCap, 0);
  };
  auto at96 = Artwork::normalize(base64Of(test::encodedImage(test::filledImage(8, 8, Qt::blue), "PNG")), std::nullopt,
                                 exactlyCapAt96);
  EXPECT_EQ(at96.size, 96u);
  EXPECT_EQ(at96.data->size(), Artwork::byteCap);
  EXPECT_EQ(tried, (std::vector<int>{256, 192, 128, 96}));
}

// With a renderer that always fails, the original bytes pass through only when the type is PNG, in
// any letter case, and the input is within the cap. The result then reports the image's own side,
// 150, as its size.
TEST(MacMediaArtworkNormalizer, PassesASmallPNGThroughOnlyWhenEveryRenderingFailsAndTheTypeSaysPNG) {
  auto neverRenders = [](const QImage&, int) -> std::optional<Bytes> { return std::nullopt; };
  Bytes small = test::encodedImage(noise(150), "PNG");
  // These assertions keep the small input just under the cap and the large one over it, so the
  // cases differ only where the test intends.
  ASSERT_GT(small.size(), 85000u);
  ASSERT_LE(small.size(), Artwork::byteCap);
  Bytes large = test::encodedImage(noise(200), "PNG");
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
      // Every other case is dropped with over-128-kib-cap, whether the type or the size ruled it
      // out.
      EXPECT_EQ(result, (MacMediaArtworkNormalizationResult{std::nullopt, 0, "over-128-kib-cap"}))
          << c.mimeType.value_or("none");
    }
  }
}

}  // namespace
}  // namespace vemora
