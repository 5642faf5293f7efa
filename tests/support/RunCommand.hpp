#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/ProcessLauncher.hpp"

namespace vemora::test {

struct CommandResult {
  int exitStatus = -1;
  std::string output;  // standard output; standard error is left to the test log
};

// Runs `command` with /bin/sh, as `user` when given, and waits for it. Only for
// outside tools in tests, with arguments the test itself built.
inline CommandResult runCommand(const std::string& command, std::optional<ProgramUser> user = std::nullopt) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for: " + command);
  pid_t shell = -1;
  try {
    shell = launchProcess({"/bin/sh", "-c", command}, {.descriptors = {{STDOUT_FILENO, output[1]}}, .user = user});
  } catch (const std::runtime_error&) {
    ::close(output[0]);
    ::close(output[1]);
    throw;
  }
  ::close(output[1]);
  CommandResult result;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(output[0], buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    result.output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vemora::test
