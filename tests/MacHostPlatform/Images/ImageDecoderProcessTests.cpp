#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

const ImageDecodeBounds iconBounds{IconFile::maximumPixels, 64, IconFile::maximumDecodeTime};
const ImageDecodeBounds coverBounds{MacMediaArtworkNormalizer::maximumPixels, 256,
                                    MacMediaArtworkNormalizer::maximumDecodeTime};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool isRed(QColor colour) { return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A program of the test's in place of the decoder while it lives.
class StandInDecoder {
 public:
  explicit StandInDecoder(const std::string& script) {
    auto path = folder_.path() / "decoder";
    test::writeWholeFile(path, bytesOf("#!/bin/sh\n" + script + "\n"));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ImageDecoderProcess::useExecutable(path);
  }
  ~StandInDecoder() { ImageDecoderProcess::useExecutable(VEMORA_IMAGE_DECODER_PATH); }

 private:
  test::TemporaryDirectory folder_;
};

TEST(ImageDecoderProcess, HandsBackTheImageAtMostAtItsDrawnSideWithItsDecodedSize) {
  const struct {
    const char* name;
    Bytes bytes;
    QSize size;
    QSize decoded;
  } cases[] = {
      {"small PNG", test::encodedImage(test::filledImage(24, 16, Qt::red), "PNG"), {24, 16}, {24, 16}},
      {"large JPEG", test::encodedImage(test::filledImage(300, 150, Qt::red), "JPEG"), {64, 32}, {300, 150}},
      // Drawn on Qt's offscreen platform, whether or not a display is there.
      {"SVG with text", bytesOf(test::svgSquareWithText()), {64, 64}, {64, 64}},
  };
  for (const auto& c : cases) {
    auto decoded = ImageDecoderProcess::decode(c.bytes, iconBounds);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->image.size(), c.size) << c.name;
    EXPECT_EQ(decoded->decodedSize, c.decoded) << c.name;
    EXPECT_TRUE(isRed(decoded->image.pixelColor(1, 1))) << c.name;
  }
  EXPECT_FALSE(ImageDecoderProcess::decode(bytesOf("no image"), iconBounds));
}

// Qt holds a PNG of 16 bits a channel at eight bytes a pixel: an icon of the
// largest side allowed, in any depth, fits the decoder's memory as it is
// decoded and scaled.
TEST(ImageDecoderProcess, AnIconOfTheLargestSideIsDecodedInAnyDepth) {
  constexpr int side = 2048;
  static_assert(side * side == IconFile::maximumPixels);
  // Time enough on a loaded machine: this is about memory.
  ImageDecodeBounds bounds = IconFile::decodeBounds(64);
  bounds.maximumTime = 60s;
  for (QImage::Format format :
       {QImage::Format_RGBA64, QImage::Format_RGBX64, QImage::Format_Grayscale16, QImage::Format_ARGB32}) {
    QImage image = test::filledImage(side, side, Qt::white).convertToFormat(format);
    auto decoded = ImageDecoderProcess::decode(test::encodedImage(image, "PNG"), bounds);
    ASSERT_TRUE(decoded) << format;
    EXPECT_EQ(decoded->image.size(), QSize(64, 64)) << format;
    EXPECT_EQ(decoded->image.pixelColor(7, 7).rgb(), QColor(Qt::white).rgb()) << format;
  }
}

// libjpeg keeps the coefficients of a whole progressive image beside it, which
// Qt's allocation limit does not see: in the host, this header took it to
// 775 MB. The decoder's memory limit ends the decode instead.
TEST(ImageDecoderProcess, ADecoderOverItsMemoryLimitCostsTheImageOnly) {
  const Bytes jpeg = test::progressiveJpegHeaderOnly(8000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ImageDecoderProcess::decode(jpeg, coverBounds));
  std::printf("The %zu-byte JPEG was answered in %.2f s.\n", jpeg.size(), secondsSince(started));
  EXPECT_LT(secondsSince(started), 5);
  EXPECT_TRUE(ImageDecoderProcess::decode(test::encodedImage(test::filledImage(8, 8, Qt::red), "JPEG"), coverBounds));
}

TEST(ImageDecoderProcess, ADecoderThatCrashesHangsOrWritesNoImageCostsTheImageOnly) {
  const Bytes png = test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG");
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"crashes", "kill -SEGV $$"},
      {"fails", "exit 1"},
      {"writes something else", "echo not an image"},
      {"runs past its time", "exec sleep 30"},
  };
  for (const auto& c : cases) {
    StandInDecoder decoder(c.script);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ImageDecoderProcess::decode(png, {IconFile::maximumPixels, 64, 300ms})) << c.name;
    EXPECT_LT(secondsSince(started), 2) << c.name;
  }
  EXPECT_TRUE(ImageDecoderProcess::decode(png, iconBounds)) << "the real decoder again";
}

// A decode nobody waits for any more (a replaced cover, an icon the list was
// answered without) ends its decoder at once, long before its deadline.
TEST(ImageDecoderProcess, AStopEndsTheDecodeAtOnce) {
  StandInDecoder decoder("exec sleep 30");
  const Bytes png = test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG");
  std::stop_source stop;
  std::thread stopping([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ImageDecoderProcess::decode(png, {IconFile::maximumPixels, 64, 20s}, stop.get_token()));
  stopping.join();
  EXPECT_LT(secondsSince(started), 2);
  EXPECT_FALSE(ImageDecoderProcess::decode(png, iconBounds, stop.get_token())) << "nor does one begin";
}

// The host's stop ends the decoders it waits for, and starts none after.
TEST(ImageDecoderProcess, EndingAllEndsTheDecodersAtOnceAndStartsNoneAfter) {
  // In a child: ending is for good.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StandInDecoder decoder("exec sleep 30");
    const Bytes png = test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG");
    std::atomic<bool> answered = false;
    std::thread waiting([&] {
      ImageDecoderProcess::decode(png, {IconFile::maximumPixels, 64, 20s});
      answered = true;
    });
    std::this_thread::sleep_for(300ms);
    auto started = std::chrono::steady_clock::now();
    ImageDecoderProcess::endAll();
    waiting.join();
    bool prompt = answered && secondsSince(started) < 2;
    bool noneAfter = !ImageDecoderProcess::decode(png, iconBounds);
    ::_exit(prompt && noneAfter ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Qt's allocation limit holds for a whole process: when decodes shared one,
// covers decoding beside let an icon through at a cover's limit.
TEST(ImageDecoderProcess, AnIconsBoundHoldsWhileCoversDecodeBeside) {
  test::TemporaryDirectory folder;
  const auto icon = folder.path() / "icon.ico";
  test::writeWholeFile(icon, test::icoHoldingPng(16, test::blackGreyPng(7000, 7000)));
  ASSERT_FALSE(IconFile::read(icon)) << "decoded alone";
  // A cover cut short after its header: each is decoded up to its missing pixels.
  const std::string cover = base64Encoded(test::pngHeaderOnly(1000, 1000, 6));

  std::atomic<bool> done = false;
  std::atomic<int> covers = 0;
  std::thread beside([&] {
    while (!done) {
      MacMediaArtworkNormalizer::normalize(cover, "image/png");
      ++covers;
    }
  });
  while (covers == 0) std::this_thread::yield();
  int decoded = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (IconFile::read(icon)) ++decoded;
  }
  done = true;
  beside.join();
  std::printf("%d of 8 icons decoded while %d covers were.\n", decoded, covers.load());
  EXPECT_EQ(decoded, 0);
}

}  // namespace
}  // namespace vemora
