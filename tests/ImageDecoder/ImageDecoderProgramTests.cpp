// The decoder program as the host runs it: its status when its input ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "MacHostPlatform/Images/ImageDecodeBounds.hpp"
#include "MacHostPlatform/support/ImageFixtures.hpp"
#include "support/RunCommand.hpp"
#include "support/UnprivilegedUser.hpp"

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

// Run as its users run it (the unprivileged user when the suite runs as root),
// the program confines itself and answers. Its input ends between images:
// status 0. It ends inside an image's length or bytes, or a length is none or
// over --bytes: status 1, as a host that broke off would leave it. Its parent
// is not the --host it was given, which has then ended: status 3 at once.
TEST(ImageDecoderProgram, AsAnyUserEndsWithZeroOnlyWhenItsInputEndsBetweenImages) {
  const test::ReachablePrograms programs(test::withSiblings(VEMORA_IMAGE_DECODER_PATH, {}));
  const test::ProgramUserFolder folder;
  const std::string answers = (folder.path() / "answers").string();
  const Bytes png = test::encodedImage(test::filledImage(4, 4, Qt::red), "PNG");
  const Bytes answer = joined(lengthOf(png.size()), png);
  const struct {
    const char* name;
    Bytes input;
    const char* host;  // as the shell gives it: $$ is the decoder's parent
    int status;
    std::size_t answered;
  } cases[] = {
      {"no input", {}, "", 0, 0},
      {"one whole image", answer, "", 0, sizeof(DecodedImageHeader) + 4 * 4 * 4},
      {"one whole image, from its host", answer, "--host $$", 0, sizeof(DecodedImageHeader) + 4 * 4 * 4},
      {"one whole image, its host gone", answer, "--host 1", 3, 0},
      {"three bytes of a length", {5, 0, 0}, "", 1, 0},
      {"an image, then half a length", joined(answer, {1, 0, 0, 0}), "", 1, sizeof(DecodedImageHeader) + 4 * 4 * 4},
      {"a length of none", lengthOf(0), "", 1, 0},
      {"a length over --bytes", lengthOf(4097), "", 1, 0},
      {"fewer bytes than the length", joined(lengthOf(10), {1, 2, 3}), "", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result =
        test::runCommand("printf '" + escaped(c.input) + "' | " + programs["vemora-image-decoder"].string() +
                             " --pixels 64 --side 8 --time-ms 2000 --pixel-bytes 4 --memory 50000000 --bytes 4096 " +
                             c.host + " >" + answers + "; echo $?; wc -c <" + answers,
                         test::programUser());
    EXPECT_EQ(result.output, std::to_string(c.status) + "\n" + std::to_string(c.answered) + "\n");
  }
}
}  // namespace
}  // namespace vemora
