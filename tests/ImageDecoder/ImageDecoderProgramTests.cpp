// The decoder program as the host runs it: its status when its input ends, and
// when the system will not let it confine itself.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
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
// A system that refuses seccomp itself, as a container's own filter may: the
// decoder ends with status 3 and says so in its line, not as a rule it could
// not make.
TEST(ImageDecoderProgram, WhereSeccompIsRefusedItSaysSoAndEndsWithThree) {
  const test::ReachablePrograms programs(test::withSiblings(VEMORA_IMAGE_DECODER_PATH, {}));
  const test::ProgramUserFolder folder;
  const std::string decoder = programs["vemora-image-decoder"].string();
  const std::string said = (folder.path() / "said").string();
  const std::optional<test::ProgramUser> user = test::programUser();
  const pid_t child = ::fork();
  if (child == 0) {
    // As its users run it; then under a filter of the "container's" that
    // refuses the seccomp call, and lets every other call through.
    const int input = ::open("/dev/null", O_RDONLY);
    const int error = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || error < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0) ::_exit(100);
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                 ::setresuid(user->uid, user->uid, user->uid) != 0)) {
      ::_exit(101);
    }
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(102);
    }
    const char* arguments[] = {decoder.c_str(), "--pixels", "64",       "--side",   "8",       "--time-ms", "2000",
                               "--pixel-bytes", "4",        "--memory", "50000000", "--bytes", "4096",      nullptr};
    ::execve(decoder.c_str(), const_cast<char* const*>(arguments), environ);
    ::_exit(103);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  std::ifstream file(said);
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line,
            "vemora-image-decoder: seccomp: the system refuses call filters (Function not implemented); run it where "
            "they are allowed, as a container may forbid them");
}

}  // namespace
}  // namespace vemora
