// Loaded into the headless host (LD_PRELOAD) to stand in for a file system that
// keeps no modes, as a FAT drive does or bindfs --chmod-ignore: below the folder
// VEMORA_TEST_MODELESS_FOLDER names, setting a mode says yes and leaves every
// file at the mode VEMORA_TEST_MODELESS_MODE gives (octal) and every folder at
// 0755, and the folder and all below it read as a FAT file system. For tests
// where no such mount can be made.
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using ChangeMode = int (*)(int, mode_t);

ChangeMode realChangeMode() {
  static const auto real = reinterpret_cast<ChangeMode>(::dlsym(RTLD_NEXT, "fchmod"));
  return real;
}

using FileSystemStatus = int (*)(const char*, struct statfs*);

FileSystemStatus realFileSystemStatus() {
  static const auto real = reinterpret_cast<FileSystemStatus>(::dlsym(RTLD_NEXT, "statfs"));
  return real;
}

// Whether `path` lies below the modeless folder, or is it when `itself`.
bool isModeless(const std::string& path, bool itself) {
  const char* folder = std::getenv("VEMORA_TEST_MODELESS_FOLDER");
  if (folder == nullptr) return false;
  return path.starts_with(std::string(folder) + "/") || (itself && path == folder);
}

// Whether the open file `fd` lies below the modeless folder.
bool isModeless(int fd) {
  char path[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  if (length < 0) return false;
  return isModeless(std::string(path, static_cast<std::size_t>(length)), false);
}

}  // namespace

extern "C" int statfs(const char* path, struct statfs* status) {
  const int result = realFileSystemStatus()(path, status);
  if (result == 0 && isModeless(path, true)) status->f_type = MSDOS_SUPER_MAGIC;
  return result;
}

extern "C" int fchmod(int fd, mode_t mode) {
  if (!isModeless(fd)) return realChangeMode()(fd, mode);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  const char* fileMode = std::getenv("VEMORA_TEST_MODELESS_MODE");
  const mode_t kept = S_ISDIR(status.st_mode) ? 0755 : std::strtoul(fileMode != nullptr ? fileMode : "644", nullptr, 8);
  return realChangeMode()(fd, kept);
}
