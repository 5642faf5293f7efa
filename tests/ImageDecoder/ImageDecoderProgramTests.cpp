// The decoder program as the host runs it: its status when its input ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/RunCommand.hpp"

namespace vemora {
namespace {

// `bytes` as printf's octal escapes.
std::string escaped(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    text += escape;
  }
  return text;
}

Bytes lengthOf(std::uint64_t length) {
  Bytes bytes(sizeof length);
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Its input ends between images: status 0. It ends inside an image's length or
// bytes, or a length is none or over --bytes: status 1, as a host that broke
// off would leave it.
TEST(ImageDecoderProgram, EndsWithZeroOnlyWhenItsInputEndsBetweenImages) {
  const Bytes png = test::encodedImage(test::filledImage(4, 4, Qt::red), "PNG");
  const struct {
    const char* name;
    Bytes input;
    int status;
  } cases[] = {
      {"no input", {}, 0},
      {"one whole image", joined(lengthOf(png.size()), png), 0},
      {"three bytes of a length", {5, 0, 0}, 1},
      {"an image, then half a length", joined(joined(lengthOf(png.size()), png), {1, 0, 0, 0}), 1},
      {"a length of none", lengthOf(0), 1},
      {"a length over --bytes", lengthOf(4097), 1},
      {"fewer bytes than the length", joined(lengthOf(10), {1, 2, 3}), 1},
  };
  for (const auto& c : cases) {
    auto result = test::runCommand("printf '" + escaped(c.input) +
                                   "' | " VEMORA_IMAGE_DECODER_PATH
                                   " --pixels 64 --side 8 --time-ms 2000 --pixel-bytes 4 --memory 50000000 --bytes 4096"
                                   " >/dev/null; echo $?");
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace vemora
