// The image decoder for the host's tests. It decodes as the program does, with
// two differences that only a test wants:
// - Qt reads the machine as one of 32 CPUs, so that what the decoder spends is
//   seen not to follow the CPUs of the machine the test runs on;
// - an image whose bytes read "vemora-test:<action> <argument>" is no image but
//   a stand-in for code that has taken over the decoder: once confined, it tries
//   the action and answers a green image when the action was refused and a red
//   one when it succeeded. An action that ends the decoder answers nothing.
#include <fcntl.h>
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

#include <QColor>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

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
