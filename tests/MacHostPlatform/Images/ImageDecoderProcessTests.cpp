#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "MacHostCore/Pairing/Base64.hpp"
#include "MacHostPlatform/Apps/linux/IconFile.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/Eventually.hpp"
#include "support/RecordedLogLines.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/UnprivilegedUser.hpp"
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
    test::writeWholeFile(path(), bytesOf("#!/bin/sh\n" + script + "\n"));
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    ImageDecoderProcess::useExecutable(path());
  }
  ~StandInDecoder() { ImageDecoderProcess::useExecutable(VEMORA_IMAGE_DECODER_PATH); }

  std::filesystem::path path() const { return folder_.path() / "decoder"; }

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
      {"large PNG", test::encodedImage(test::filledImage(300, 150, Qt::red), "PNG"), {64, 32}, {300, 150}},
      // libjpeg decodes it at the drawn side.
      {"large JPEG", test::encodedImage(test::filledImage(300, 150, Qt::red), "JPEG"), {64, 32}, {64, 32}},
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

// An icon's path may name any file of the user's: only bytes that begin as one
// of the formats the decoder draws are handed to it. (Any XML document begins
// as an SVG does.)
TEST(ImageDecoderProcess, OnlyBytesThatBeginAsAnImageTheDecoderDrawsAreSentToIt) {
  const test::TemporaryDirectory folder;
  const std::filesystem::path fed = folder.path() / "fed";
  const struct {
    const char* name;
    Bytes bytes;
    bool sent;
  } cases[] = {
      {"a private key", bytesOf("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"), false},
      {"a script", bytesOf("#!/bin/sh\necho hello\n"), false},
      {"a compressed SVG", bytesOf("\x1f\x8b\x08\x00compressed"), false},
      {"a PNG", test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG"), true},
      {"a GIF's start", bytesOf("GIF89a and the rest"), true},
      {"an SVG after white space", bytesOf("  \n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), true},
      {"any XML document", bytesOf("<?xml version=\"1.0\"?><settings/>"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fed);
    // Keeps what it is given: the length, then the bytes.
    StandInDecoder decoder("head -c " + std::to_string(8 + c.bytes.size()) + " >" + fed.string());
    EXPECT_FALSE(ImageDecoderProcess::decode(c.bytes, {IconFile::maximumPixels, 64, 2s}));
    const bool sent = std::filesystem::exists(fed) && std::filesystem::file_size(fed) == 8 + c.bytes.size();
    EXPECT_EQ(sent, c.sent);
  }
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

// A decoder that ends by itself with a status other than 0 or by a signal the
// host did not send is said in one line, with the start of the first line of
// its standard error made safe, once for each status or signal however many
// decoders end so; one the host ended at the deadline, or that ended well, is
// not. One that says more than a pipe holds before it ends is heard all the
// same.
TEST(ImageDecoderProcess, ADecoderThatEndsByItselfIsSaidOnceForEachCauseInItsOwnWords) {
  const Bytes png = test::encodedImage(test::filledImage(8, 8, Qt::red), "PNG");
  const std::string confinement = "vemora-image-decoder: file confinement: Operation not permitted";
  const struct {
    const char* name;
    std::string script;
    std::optional<std::string> said;
  } cases[] = {
      {"cannot confine itself", "printf '" + confinement + "\\nand more\\n' >&2; exit 3",
       "ended with status 3 and said \"" + confinement + "\""},
      {"says a long line, then aborts", "head -c 100000 /dev/zero | tr '\\0' x >&2; kill -ABRT $$",
       "was ended by signal 6 (Aborted) and said \"" + std::string(512, 'x') + "\""},
      {"writes control characters", "printf 'a\\033[2Jb\\rc' >&2; exit 7",
       "ended with status 7 and said \"a\\x1b[2Jb\\rc\""},
      {"runs past its time", "echo stuck >&2; exec sleep 30", std::nullopt},
      {"ends well", "echo fine >&2; exit 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInDecoder decoder(c.script);
    test::RecordedLogLines lines;
    for (int image = 0; image < 2; ++image) {
      EXPECT_FALSE(ImageDecoderProcess::decode(png, {IconFile::maximumPixels, 64, 1s}));
    }
    std::vector<std::string> said;
    for (const LogLine& line : lines.lines()) said.push_back(line.text);
    if (!c.said) {
      EXPECT_EQ(said, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_EQ(said.front(), "The image decoder " + decoder.path().string() + " " + *c.said +
                                ": the icons and covers it was given are left out.");
    EXPECT_EQ(lines.lines().front().category, LogCategory::images);
  }
}

// The status of this process's one child, a decoder, as `name: value` pairs.
std::map<std::string, std::string> decoderStatus() {
  std::map<std::string, std::string> fields;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    if (!(children >> child)) continue;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);) {
      std::size_t colon = line.find(':');
      std::size_t value = line.find_first_not_of(" \t", colon + 1);
      fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    std::ifstream limits("/proc/" + std::to_string(child) + "/limits");
    for (std::string line; std::getline(limits, line);) {
      std::istringstream words(line);
      std::string max, open, files, soft, hard;
      if (words >> max >> open >> files >> soft >> hard && max + open + files == "Maxopenfiles") {
        fields["Max open files"] = soft + " " + hard;
      }
    }
  }
  return fields;
}

// The host started by root (a root session's): its decoder gives up root
// before it reads an image, keeps no capability, and holds few descriptors and
// threads; it decodes all the same, as every decoder of the tests here, which
// run as the suite does, decodes.
TEST(ImageDecoderProcess, StartedByRootADecoderRunsAsAnUnprivilegedUserWithoutCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root starts a decoder as root";
  const std::string user = std::to_string(test::unprivilegedUid);
  const std::string none = "0000000000000000";
  const std::map<std::string, std::string> expected = {
      {"Uid", user + "\t" + user + "\t" + user + "\t" + user},
      {"Gid", user + "\t" + user + "\t" + user + "\t" + user},
      {"Groups", ""},
      {"CapInh", none},
      {"CapPrm", none},
      {"CapEff", none},
      {"CapAmb", none},
      {"NoNewPrivs", "1"},
      {"Seccomp", "2"},
      {"Threads", "3"},
      {"Max open files", "32 32"},
  };
  // On a thread that keeps its decoder, as an icon thread does.
  std::thread keeping([&] {
    ImageDecoderProcess::keepDecoderFor(iconBounds);
    std::map<std::string, std::string> seen;
    bool confined = test::eventually([&] {
      seen = decoderStatus();
      return seen["Seccomp_filters"] == "2";
    });
    EXPECT_TRUE(confined) << "the decoder did not confine itself";
    for (const auto& [field, value] : expected) EXPECT_EQ(seen[field], value) << field;
    auto decoded =
        ImageDecoderProcess::decode(test::encodedImage(test::filledImage(24, 16, Qt::red), "PNG"), iconBounds);
    EXPECT_TRUE(decoded && isRed(decoded->image.pixelColor(1, 1)));
    ImageDecoderProcess::endKeptDecoder();
  });
  keeping.join();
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
