// Loaded into the headless host (LD_PRELOAD) to stand in for a file system that
// keeps no modes, as a FAT drive does or bindfs --chmod-ignore: below the folder
// VEMORA_TEST_MODELESS_FOLDER names, setting a mode says yes and leaves every
// file at the mode VEMORA_TEST_MODELESS_MODE gives (octal) and every folder at
// 0755. For tests where no such mount can be made.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using ChangeMode = int (*)(int, mode_t);

ChangeMode realChangeMode() {
  static const auto real = reinterpret_cast<ChangeMode>(::dlsym(RTLD_NEXT, "fchmod"));
  return real;
}

// Whether the open file `fd` lies below the modeless folder.
bool isModeless(int fd) {
  const char* folder = std::getenv("VEMORA_TEST_MODELESS_FOLDER");
  if (folder == nullptr) return false;
  char path[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  if (length < 0) return false;
  return std::string(path, static_cast<std::size_t>(length)).starts_with(std::string(folder) + "/");
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (!isModeless(fd)) return realChangeMode()(fd, mode);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  const char* fileMode = std::getenv("VEMORA_TEST_MODELESS_MODE");
  const mode_t kept = S_ISDIR(status.st_mode) ? 0755 : std::strtoul(fileMode != nullptr ? fileMode : "644", nullptr, 8);
  return realChangeMode()(fd, kept);
}
