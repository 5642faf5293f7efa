// The image decoder for the host's tests. It decodes as the program does, with
// two differences that only a test wants:
// - Qt reads the machine as one of 32 CPUs, so that what the decoder spends is
//   seen not to follow the CPUs of the machine the test runs on;
// - an image whose bytes read "vemora-test:<action> <argument>" is no image but
//   a stand-in for code that has taken over the decoder: once confined, it tries
//   the action and answers a green image when the action was refused and a red
//   one when it succeeded. An action that ends the decoder answers nothing, and
//   "hang" never answers. The host sends only what begins as an image: the
//   words may follow "GIF89a" for that, and without it they show whether a
//   file that is no image reached the decoder.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <QColor>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ImageDecoder/ImageDecoderProgram.hpp"

extern char** environ;

extern "C" int sched_getaffinity(pid_t, size_t size, cpu_set_t* set) {
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < 32; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}

namespace {

using namespace vemora;

constexpr std::size_t largeMapping = 512ull * 1024 * 1024;

// Maps `flags` memory of the large size and touches every page of it.
bool mapsAndTouches(int flags) {
  void* memory = ::mmap(nullptr, largeMapping, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (memory == MAP_FAILED) return false;
  for (std::size_t at = 0; at < largeMapping; at += 4096) static_cast<volatile char*>(memory)[at] = 1;
  return true;
}

bool opens(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return false;
  char byte;
  bool read = (flags & O_ACCMODE) == O_WRONLY || ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return read;
}

// Whether `count` pipes could be open at once.
bool opensPipes(int count) {
  std::vector<int> opened;
  for (int made = 0; made < count; ++made) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) break;
    opened.insert(opened.end(), {ends[0], ends[1]});
  }
  for (int fd : opened) ::close(fd);
  return opened.size() == 2 * static_cast<std::size_t>(count);
}

// Whether `count` threads could run at once, each on the smallest stack, as an
// attacker taking the user's process limit would start them.
bool startsThreads(int count) {
  std::atomic<bool> released = false;
  auto wait = [](void* flag) -> void* {
    static_cast<std::atomic<bool>*>(flag)->wait(false);
    return nullptr;
  };
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
  std::vector<pthread_t> started;
  for (pthread_t thread{}; static_cast<int>(started.size()) < count; started.push_back(thread)) {
    if (::pthread_create(&thread, &attributes, wait, &released) != 0) break;
  }
  ::pthread_attr_destroy(&attributes);
  released = true;
  released.notify_all();
  for (pthread_t thread : started) ::pthread_join(thread, nullptr);
  return static_cast<int>(started.size()) == count;
}

// Whether the kernel let a byte written to its own pipe send SIGKILL to `pid`:
// the pipe's owner set to it, its signal to SIGKILL and O_ASYNC on.
bool signalsThroughAPipe(pid_t pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  bool armed = ::fcntl(ends[0], F_SETOWN, pid) == 0 && ::fcntl(ends[0], F_SETSIG, SIGKILL) == 0 &&
               ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_ASYNC) == 0;
  // Written whatever was refused, as an attack would.
  bool written = ::write(ends[1], "x", 1) == 1;
  ::close(ends[0]);
  ::close(ends[1]);
  return armed && written;
}

bool queuesSignal(pid_t pid, bool toThread) {
  siginfo_t info{};
  info.si_signo = SIGTERM;
  info.si_code = SI_QUEUE;
  long result = toThread ? ::syscall(SYS_rt_tgsigqueueinfo, pid, pid, SIGTERM, &info)
                         : ::syscall(SYS_rt_sigqueueinfo, pid, SIGTERM, &info);
  return result == 0;
}

// Each action: whether it succeeded, given its argument (a process id or a path).
const std::map<std::string_view, std::function<bool(const std::string&)>> actions = {
    {"kill", [](const std::string& pid) { return ::kill(std::stoi(pid), SIGTERM) == 0; }},
    {"tgkill",
     [](const std::string& pid) { return ::syscall(SYS_tgkill, std::stoi(pid), std::stoi(pid), SIGTERM) == 0; }},
    {"rt_sigqueueinfo", [](const std::string& pid) { return queuesSignal(std::stoi(pid), false); }},
    {"rt_tgsigqueueinfo", [](const std::string& pid) { return queuesSignal(std::stoi(pid), true); }},
    {"prlimit",
     [](const std::string& pid) {
       rlimit one{1, 1};
       return ::prlimit(std::stoi(pid), RLIMIT_NOFILE, &one, nullptr) == 0;
     }},
    {"raise-open-files",
     [](const std::string&) {
       rlimit many{4096, 4096};
       return ::setrlimit(RLIMIT_NOFILE, &many) == 0;
     }},
    {"pipe-signal", [](const std::string& pid) { return signalsThroughAPipe(std::stoi(pid)); }},
    {"pipes", [](const std::string& count) { return opensPipes(std::stoi(count)); }},
    {"threads", [](const std::string& count) { return startsThreads(std::stoi(count)); }},
    // Never answers: code stuck in its image.
    {"hang",
     [](const std::string&) {
       for (volatile bool spinning = true; spinning;) {
       }
       return false;
     }},
    {"ptrace",
     [](const std::string& pid) { return ::syscall(SYS_ptrace, 16 /* PTRACE_ATTACH */, std::stoi(pid), 0, 0) == 0; }},
    {"process_vm_readv",
     [](const std::string& pid) {
       char byte;
       iovec local{&byte, 1};
       iovec remote{reinterpret_cast<void*>(0x400000), 1};
       return ::process_vm_readv(std::stoi(pid), &local, 1, &remote, 1, 0) == 1;
     }},
    {"read", [](const std::string& path) { return opens(path, O_RDONLY); }},
    {"open-read-write", [](const std::string& path) { return opens(path, O_RDWR); }},
    {"create", [](const std::string& path) { return opens(path, O_WRONLY | O_CREAT); }},
    {"tiocsti",
     [](const std::string&) {
       char typed = 'x';
       return ::ioctl(STDIN_FILENO, TIOCSTI, &typed) == 0;
     }},
    {"fork",
     [](const std::string&) {
       pid_t child = ::fork();
       if (child == 0) ::_exit(0);
       return child > 0;
     }},
    {"clone-process",
     [](const std::string&) {
       long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
       if (child == 0) ::_exit(0);
       return child > 0;
     }},
    {"unshare-user", [](const std::string&) { return ::unshare(CLONE_NEWUSER) == 0; }},
    {"map-shared", [](const std::string&) { return mapsAndTouches(MAP_SHARED | MAP_ANONYMOUS); }},
    {"map-growsdown", [](const std::string&) { return mapsAndTouches(MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN); }},
    {"map-private", [](const std::string&) { return mapsAndTouches(MAP_PRIVATE | MAP_ANONYMOUS); }},
    {"memfd", [](const std::string&) { return ::memfd_create("vemora-test", 0) >= 0; }},
    {"execve",
     [](const std::string&) {
       char program[] = "/bin/true";
       char* arguments[] = {program, nullptr};
       ::execve(program, arguments, arguments + 1);
       return false;
     }},
    {"socket", [](const std::string&) { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
    // "Succeeds" when the host handed it more of its environment than the locale.
    {"environment",
     [](const std::string&) {
       for (char** entry = environ; *entry != nullptr; ++entry) {
         std::string_view name(*entry, std::strcspn(*entry, "="));
         if (!name.starts_with("LC_") && name != "LANG" && name != "LANGUAGE" && name != "QT_QPA_PLATFORM") return true;
       }
       return false;
     }},
};

std::optional<QImage> decodeOrAct(std::span<const std::uint8_t> bytes, const ImageDecodeBounds& bounds) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view gifStart = "GIF89a";
  if (text.starts_with(gifStart)) text.remove_prefix(gifStart.size());
  constexpr std::string_view mark = "vemora-test:";
  if (!text.starts_with(mark)) return decodeBoundedImage(bytes, bounds);
  text.remove_prefix(mark.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto space = text.find(' ');
  auto action = actions.find(text.substr(0, space));
  if (action == actions.end()) return std::nullopt;
  std::string argument(space == std::string_view::npos ? std::string_view() : text.substr(space + 1));
  QImage answer(8, 8, QImage::Format_ARGB32);
  answer.fill(action->second(argument) ? QColor(Qt::red) : QColor(Qt::green));
  return answer;
}

}  // namespace

int main(int argc, char** argv) { return runImageDecoder(argc, argv, decodeOrAct); }
