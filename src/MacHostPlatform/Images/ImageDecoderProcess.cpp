#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ callers.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/ProgramFolder.hpp"
#include "MacHostPlatform/Images/ImageFormat.hpp"
#include "MacHostPlatform/SpawnSettings.hpp"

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

std::vector<std::string> argumentsFor(const std::filesystem::path& program, const ImageDecodeBounds& bounds) {
  return {program.string(),
          "--pixels",
          std::to_string(bounds.maximumPixels),
          "--side",
          std::to_string(bounds.drawnSide),
          "--time-ms",
          std::to_string(bounds.maximumTime.count()),
          "--pixel-bytes",
          std::to_string(bounds.maximumPixelBytes),
          "--memory",
          std::to_string(decoderMemoryBytes(bounds)),
          "--bytes",
          std::to_string(ImageDecoderProcess::maximumInputBytes),
          "--host",
          std::to_string(::getpid())};
}

// The decoder's environment: the locale, which picks fonts for an SVG's text,
// and nothing else of the host's (its display, buses, home and the rest).
std::vector<std::string> decoderEnvironment() {
  std::vector<std::string> environment;
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

// Without Landlock a decoder can read any file the user can (its call filter
// still refuses every open for writing): said once, at the first decoder.
void sayOnceWhatConfinementLacks() {
  static std::once_flag said;
  std::call_once(said, [] {
    if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1) return;
    printLine(LogCategory::images, LogSeverity::warning, ConsoleStream::error,
              "images.decoder.unconfined_files: this kernel has no Landlock, so image decoders may read any file "
              "of this user's; they still write none");
  });
}

// Without its decoder the host shows no image from outside: the user is told
// once why, with the program's path, and every image is left out as before.
void sayOnceThatItCannotStart(const std::string& program, const std::string& why) {
  static std::once_flag said;
  std::call_once(said, [&] {
    printLine(
        LogCategory::images, LogSeverity::error, ConsoleStream::error,
        "The image decoder " + lineSafe(program) + " cannot be started (" + why + "): icons and covers are left out.");
  });
}

// A decoder that ended by itself, with a status other than 0 or by a signal the
// host did not send (a crash, the memory killer, a confinement it could not
// set up), is said in one line with the start of its own words, once for each
// status and each signal however many decoders end so.
void sayOnceWhyItEnded(const std::string& program, int status, const std::string& words) {
  static std::mutex lock;
  static std::set<int> said;
  int cause = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
  if (!withLock(lock, [&] { return said.insert(cause).second; })) return;
  std::string how;
  if (WIFEXITED(status)) {
    how = "ended with status " + std::to_string(WEXITSTATUS(status));
  } else {
    const char* name = ::sigdescr_np(WTERMSIG(status));
    how = "was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? " (" + std::string(name) + ")" : "");
  }
  if (!words.empty()) how += " and said \"" + lineSafe(words) + "\"";
  printLine(LogCategory::images, LogSeverity::error, ConsoleStream::error,
            "The image decoder " + lineSafe(program) + " " + how + ": the icons and covers it was given are left out.");
}

// One decoder process, registered as running from its start until it has been
// killed and reaped.
class Decoder {
 public:
  // Starts the decoder with a socket as its standard input, a pipe as its
  // standard output and another as its standard error, and no other
  // descriptor of the host. Nothing once the host stops or when it cannot be
  // started.
  static std::unique_ptr<Decoder> start(std::vector<std::string> arguments) {
    int sockets[2];
    int output[2];
    int words[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return nullptr;
    FileDescriptor input(sockets[0]);
    FileDescriptor theirInput(sockets[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return nullptr;
    FileDescriptor answers(output[0]);
    FileDescriptor theirAnswers(output[1]);
    if (::pipe2(words, O_CLOEXEC) != 0) return nullptr;
    FileDescriptor heard(words[0]);
    FileDescriptor theirWords(words[1]);
    for (const FileDescriptor* ours : {&input, &answers, &heard}) {
      if (::fcntl(ours->get(), F_SETFL, O_NONBLOCK) != 0) return nullptr;
    }
    SpawnSettings settings;
    posix_spawn_file_actions_adddup2(&settings.actions, theirInput.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, theirAnswers.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, theirWords.get(), STDERR_FILENO);
    settings.closeTheRest();
    // A session of its own, so no terminal of the host's is its controlling one.
    short flags = 0;
    posix_spawnattr_getflags(&settings.attributes, &flags);
    posix_spawnattr_setflags(&settings.attributes, static_cast<short>(flags | POSIX_SPAWN_SETSID));
    std::vector<std::string> environment = decoderEnvironment();
    std::vector<char*> environmentPointers = SpawnSettings::argumentVector(environment);
    sayOnceWhatConfinementLacks();

    auto& shared = registry();
    if (withLock(shared.lock, [&] { return shared.ended; })) return nullptr;
    std::vector<char*> pointers = SpawnSettings::argumentVector(arguments);
    pid_t pid = -1;
    if (int error = ::posix_spawn(&pid, pointers.front(), &settings.actions, &settings.attributes, pointers.data(),
                                  environmentPointers.data());
        error != 0) {
      sayOnceThatItCannotStart(arguments.front(), std::strerror(error));
      return nullptr;
    }
    FileDescriptor pidfd(::pidfd_open(pid, 0));
    // Started outside the lock: a decoder that `endAll` could not see yet ends here.
    bool registered = pidfd && withLock(shared.lock, [&] {
                        if (shared.ended) return false;
                        shared.running.insert(pidfd.get());
                        return true;
                      });
    if (!registered) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return nullptr;
    }
    return std::unique_ptr<Decoder>(new Decoder(std::move(arguments.front()), pid, std::move(pidfd), std::move(input),
                                                std::move(answers), std::move(heard)));
  }

  // Killed unless it has ended by itself, which is said (sayOnceWhyItEnded)
  // unless the host is stopping; reaped. Out of the registry before it is
  // reaped, so that `endAll` never signals a descriptor that has been closed
  // and reused.
  ~Decoder() {
    withLock(registry().lock, [&] { registry().running.erase(pidfd_.get()); });
    int status = 0;
    if (endedByHost_ || ::waitpid(pid_, &status, WNOHANG) != pid_) {
      ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
      ::waitpid(pid_, nullptr, 0);
    } else if (status != 0 && !withLock(registry().lock, [] { return registry().ended; })) {
      listen();
      sayOnceWhyItEnded(program_, status, said_);
    }
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Ends it from any thread: what it is asked breaks off at once.
  void end() {
    endedByHost_ = true;
    ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
  }

  // Whether it still runs (a kept one may have been ended since).
  bool running() const {
    pollfd ended{pidfd_.get(), POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
  }

  // The decoder's answer for `bytes`: an image, or none within the bounds.
  // Nothing when it broke off, wrote something else or ran past the deadline:
  // then it is of no further use. One that broke off is ending: it is waited
  // for until the deadline, so that the host knows how it ended.
  std::optional<std::optional<DecodedImage>> decode(std::span<const std::uint8_t> bytes, int drawnSide,
                                                    std::chrono::steady_clock::time_point deadline) {
    auto answer = answerFor(bytes, drawnSide, deadline);
    if (!answer && brokeOff_) ready(pidfd_.get(), POLLIN, deadline);
    return answer;
  }

 private:
  Decoder(std::string program, pid_t pid, FileDescriptor pidfd, FileDescriptor input, FileDescriptor output,
          FileDescriptor words)
      : program_(std::move(program)),
        pid_(pid),
        pidfd_(std::move(pidfd)),
        input_(std::move(input)),
        output_(std::move(output)),
        words_(std::move(words)) {}

  std::optional<std::optional<DecodedImage>> answerFor(std::span<const std::uint8_t> bytes, int drawnSide,
                                                       std::chrono::steady_clock::time_point deadline) {
    std::uint64_t length = bytes.size();
    if (!send({reinterpret_cast<const std::uint8_t*>(&length), sizeof length}, deadline) || !send(bytes, deadline)) {
      return std::nullopt;
    }
    DecodedImageHeader header;
    if (!receive(&header, sizeof header, deadline)) return std::nullopt;
    auto side = static_cast<std::uint32_t>(drawnSide);
    if (header.magic != DecodedImageHeader::expectedMagic || header.width > side || header.height > side ||
        (header.width == 0) != (header.height == 0)) {
      return std::nullopt;
    }
    if (header.width == 0) return std::optional<DecodedImage>();
    QImage image(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    for (int y = 0; y < image.height(); ++y) {
      if (!receive(image.scanLine(y), std::size_t{header.width} * 4, deadline)) return std::nullopt;
    }
    QSize decodedSize(static_cast<int>(std::min<std::uint32_t>(header.decodedWidth, INT32_MAX)),
                      static_cast<int>(std::min<std::uint32_t>(header.decodedHeight, INT32_MAX)));
    return std::optional(DecodedImage{std::move(image), decodedSize});
  }

  // Waits for `fd` to be ready for `events` until the deadline, hearing what
  // the decoder says meanwhile, so that it never waits to say it.
  bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      pollfd waited[] = {{fd, events, 0}, {words_.get(), POLLIN, 0}};
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      int result = ::poll(waited, 2, static_cast<int>(left.count()));
      if (result <= 0) return result < 0 && errno == EINTR;
      if (waited[1].revents != 0) listen();
      if (waited[0].revents != 0) return true;
    }
  }

  // Reads once what the decoder has said, keeping the start of its first line
  // (`wordsKept` bytes at most) and dropping the rest: a decoder that never
  // stops talking keeps no thread past its deadline. Once it has closed its
  // standard error, nothing more is read.
  void listen() {
    static constexpr std::size_t wordsKept = 512;
    char buffer[4096];
    ssize_t count = ::read(words_.get(), buffer, sizeof buffer);
    if (count == 0) words_.reset();
    if (count <= 0 || heardLine_) return;
    std::string_view heard(buffer, static_cast<std::size_t>(count));
    std::size_t end = std::min({heard.find('\n'), heard.size(), wordsKept - said_.size()});
    said_.append(heard.substr(0, end));
    heardLine_ = end < heard.size() || said_.size() == wordsKept;
  }

  bool send(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
      ssize_t count = ::send(input_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && errno == EAGAIN) {
        if (!ready(input_.get(), POLLOUT, deadline)) return false;
      } else {
        brokeOff_ = true;
        return false;
      }
    }
    return true;
  }

  bool receive(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* at = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      ssize_t count = ::read(output_.get(), at, size);
      if (count > 0) {
        at += count;
        size -= static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && errno == EAGAIN) {
        if (!ready(output_.get(), POLLIN, deadline)) return false;
      } else {
        brokeOff_ = true;
        return false;
      }
    }
    return true;
  }

  std::string program_;
  pid_t pid_;
  FileDescriptor pidfd_;
  FileDescriptor input_;
  FileDescriptor output_;
  FileDescriptor words_;
  // The start of its first line on its standard error, and whether it is whole.
  std::string said_;
  bool heardLine_ = false;
  // Whether it closed its input or output: it is ending.
  bool brokeOff_ = false;
  // Whether the host ended it (a stop), so that its end is no fault.
  std::atomic<bool> endedByHost_ = false;
};

// The decoder a thread that asked to keep one (keepDecoderFor) holds between
// its images, with the command line it was started with, which holds the use's
// bounds: one at most, so an image of other bounds ends it.
struct KeptDecoder {
  bool keeps = false;
  std::vector<std::string> arguments;
  std::unique_ptr<Decoder> decoder;
};
thread_local KeptDecoder kept;

// None when the program beside ours cannot be found: our own path cannot be read.
std::optional<std::vector<std::string>> argumentsFor(const ImageDecodeBounds& bounds) {
  std::optional<std::filesystem::path> program = withLock(registry().lock, [&] { return registry().executable; });
  if (!program) program = ImageDecoderProcess::executable();
  if (!program) {
    sayOnceThatItCannotStart(ImageDecoderProcess::installedDecoderName, "this program's own path cannot be read");
    return std::nullopt;
  }
  return argumentsFor(*program, bounds);
}

// This thread's kept decoder when it was started for `arguments` and still
// runs; any other ends here.
std::unique_ptr<Decoder> takeKept(const std::vector<std::string>& arguments) {
  std::unique_ptr<Decoder> decoder = std::move(kept.decoder);
  if (decoder && (kept.arguments != arguments || !decoder->running())) decoder.reset();
  return decoder;
}

}  // namespace

std::optional<DecodedImage> ImageDecoderProcess::decode(std::span<const std::uint8_t> bytes,
                                                        const ImageDecodeBounds& bounds, std::stop_token stop) {
  if (bytes.empty() || bytes.size() > maximumInputBytes || bounds.drawnSide <= 0 ||
      bounds.maximumPixels > largestDecodedPixels || stop.stop_requested()) {
    return std::nullopt;
  }
  // An icon's path may name any file the user can read (a key): what does not
  // even begin as an image is not handed to a process that might be taken over.
  if (!imageFormatOf(bytes)) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + bounds.maximumTime;
  auto arguments = argumentsFor(bounds);
  if (!arguments) return std::nullopt;
  std::unique_ptr<Decoder> decoder = takeKept(*arguments);
  if (!decoder) decoder = Decoder::start(*arguments);
  if (!decoder) return std::nullopt;
  std::optional<std::optional<DecodedImage>> answer;
  {
    std::stop_callback ending(stop, [&decoder] { decoder->end(); });
    answer = decoder->decode(bytes, bounds.drawnSide, deadline);
  }
  if (!answer) return std::nullopt;  // and the decoder goes
  if (kept.keeps) kept = {true, std::move(*arguments), std::move(decoder)};
  return std::move(*answer);
}

void ImageDecoderProcess::keepDecoders() { kept.keeps = true; }

void ImageDecoderProcess::keepDecoderFor(const ImageDecodeBounds& bounds) {
  keepDecoders();
  auto arguments = argumentsFor(bounds);
  if (!arguments) return;
  std::unique_ptr<Decoder> decoder = takeKept(*arguments);
  if (!decoder) decoder = Decoder::start(*arguments);
  kept = {true, std::move(*arguments), std::move(decoder)};
}

void ImageDecoderProcess::endKeptDecoder() { kept.decoder.reset(); }

void ImageDecoderProcess::endAll() {
  auto& shared = registry();
  withLock(shared.lock, [&] {
    shared.ended = true;
    for (int pidfd : shared.running) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  });
}

std::optional<std::filesystem::path> ImageDecoderProcess::executable() {
  std::optional<std::filesystem::path> folder = ProgramFolder::folder();
  if (!folder) return std::nullopt;
  return *folder / installedDecoderName;
}

void ImageDecoderProcess::useExecutable(std::filesystem::path path) {
  withLock(registry().lock, [&] { registry().executable = std::move(path); });
}

}  // namespace vemora
