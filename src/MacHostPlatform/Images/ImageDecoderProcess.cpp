#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ callers.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/FileDescriptor.hpp"

extern char** environ;

namespace vemora {

namespace {

// The decoders that run, by their pidfd, each until its waiter has reaped it.
struct Registry {
  std::mutex lock;
  std::set<int> running;
  bool ended = false;
  std::optional<std::filesystem::path> executable;
};

// Never destroyed: a decoder may still be waited for while the process exits.
Registry& registry() {
  static Registry* shared = new Registry;
  return *shared;
}

// The image's bytes as the decoder's standard input: a sealed file in memory,
// which the decoder reads at its own pace and the host never waits to write.
FileDescriptor inputFile(std::span<const std::uint8_t> bytes) {
  FileDescriptor file(::memfd_create("vemora-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return {};
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    written += static_cast<std::size_t>(count);
  }
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(file.get(), 0, SEEK_SET) != 0) {
    return {};
  }
  return file;
}

struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

struct Started {
  pid_t pid = -1;
  FileDescriptor pidfd;
  FileDescriptor output;
};

std::vector<std::string> argumentsFor(const std::filesystem::path& program, const ImageDecodeBounds& bounds,
                                      std::size_t inputBytes) {
  return {program.string(),
          "--pixels",
          std::to_string(bounds.maximumPixels),
          "--side",
          std::to_string(bounds.drawnSide),
          "--time-ms",
          std::to_string(bounds.maximumTime.count()),
          "--memory",
          std::to_string(decoderMemoryBytes(bounds)),
          "--bytes",
          std::to_string(inputBytes)};
}

// Starts the decoder with the image as its standard input, a pipe as its
// standard output, nothing as its standard error and no other descriptor of
// the host; registered as running before anyone can end all decoders. Nothing
// once the host stops or when it cannot be started.
std::optional<Started> start(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds) {
  FileDescriptor input = inputFile(bytes);
  int pipe[2];
  if (input.get() < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor outputRead(pipe[0]);
  FileDescriptor outputWrite(pipe[1]);
  if (::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;

  SpawnSettings settings;
  posix_spawn_file_actions_adddup2(&settings.actions, input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&settings.actions, outputWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &all);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto& shared = registry();
  std::lock_guard guard(shared.lock);
  if (shared.ended) return std::nullopt;
  std::vector<std::string> arguments =
      argumentsFor(shared.executable.value_or(ImageDecoderProcess::executable()), bounds, bytes.size());
  std::vector<char*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  Started started;
  if (::posix_spawn(&started.pid, pointers.front(), &settings.actions, &settings.attributes, pointers.data(),
                    environ) != 0) {
    return std::nullopt;
  }
  started.pidfd = FileDescriptor(::pidfd_open(started.pid, 0));
  if (started.pidfd.get() < 0) {
    ::kill(started.pid, SIGKILL);
    ::waitpid(started.pid, nullptr, 0);
    return std::nullopt;
  }
  shared.running.insert(started.pidfd.get());
  started.output = std::move(outputRead);
  return started;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// The decoder's output up to its end: nothing past the deadline, or when it
// writes more than `maximumBytes`.
std::optional<std::vector<std::uint8_t>> readOutput(int fd, std::size_t maximumBytes,
                                                    std::chrono::steady_clock::time_point deadline) {
  std::vector<std::uint8_t> output;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count == 0) return output;
    if (count > 0) {
      if (output.size() + static_cast<std::size_t>(count) > maximumBytes) return std::nullopt;
      output.insert(output.end(), chunk, chunk + count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::nullopt;
    pollfd readable{fd, POLLIN, 0};
    int timeout = millisecondsUntil(deadline);
    if (timeout == 0) return std::nullopt;
    if (::poll(&readable, 1, timeout) < 0 && errno != EINTR) return std::nullopt;
  }
}

// Whether the process ended by the deadline with status 0.
bool exitedCleanly(int pidfd, std::chrono::steady_clock::time_point deadline) {
  pollfd ended{pidfd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&ended, 1, millisecondsUntil(deadline));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) return false;
  }
  siginfo_t info{};
  return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_code == CLD_EXITED && info.si_status == 0;
}

std::optional<DecodedImage> imageFrom(const std::vector<std::uint8_t>& output, int drawnSide) {
  DecodedImageHeader header;
  if (output.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, output.data(), sizeof header);
  auto side = static_cast<std::uint32_t>(drawnSide);
  if (header.magic != DecodedImageHeader::expectedMagic || header.width == 0 || header.height == 0 ||
      header.width > side || header.height > side ||
      output.size() != sizeof header + std::size_t{header.width} * header.height * 4) {
    return std::nullopt;
  }
  QImage image(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return std::nullopt;
  const std::uint8_t* row = output.data() + sizeof header;
  for (int y = 0; y < image.height(); ++y, row += std::size_t{header.width} * 4) {
    std::memcpy(image.scanLine(y), row, std::size_t{header.width} * 4);
  }
  return DecodedImage{std::move(image),
                      QSize(static_cast<int>(std::min<std::uint32_t>(header.decodedWidth, INT32_MAX)),
                            static_cast<int>(std::min<std::uint32_t>(header.decodedHeight, INT32_MAX)))};
}

}  // namespace

std::optional<DecodedImage> ImageDecoderProcess::decode(std::span<const std::uint8_t> bytes,
                                                        const ImageDecodeBounds& bounds) {
  if (bytes.empty() || bytes.size() > maximumInputBytes || bounds.drawnSide <= 0 ||
      bounds.maximumPixels > largestDecodedPixels) {
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + bounds.maximumTime;
  std::optional<Started> decoder = start(bytes, bounds);
  if (!decoder) return std::nullopt;
  auto side = static_cast<std::size_t>(bounds.drawnSide);
  std::optional<std::vector<std::uint8_t>> output =
      readOutput(decoder->output.get(), sizeof(DecodedImageHeader) + side * side * 4, deadline);
  bool clean = output && exitedCleanly(decoder->pidfd.get(), deadline);
  // Out of the registry before it is reaped, so that `endAll` never signals a
  // descriptor that has been closed and reused.
  withLock(registry().lock, [&] { registry().running.erase(decoder->pidfd.get()); });
  ::pidfd_send_signal(decoder->pidfd.get(), SIGKILL, nullptr, 0);
  ::waitpid(decoder->pid, nullptr, 0);
  if (!clean) return std::nullopt;
  return imageFrom(*output, bounds.drawnSide);
}

void ImageDecoderProcess::endAll() {
  auto& shared = registry();
  withLock(shared.lock, [&] {
    shared.ended = true;
    for (int pidfd : shared.running) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  });
}

std::filesystem::path ImageDecoderProcess::executable() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / installedDecoderName;
}

void ImageDecoderProcess::useExecutable(std::filesystem::path path) {
  withLock(registry().lock, [&] { registry().executable = std::move(path); });
}

}  // namespace vemora
