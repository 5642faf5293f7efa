// Loaded into the headless host (LD_PRELOAD) to play another local user who
// wins a race in a shared folder: just before the host makes a folder named as
// VEMORA_TEST_TAKEN_FOLDER says, that user makes one of that name first, as
// anyone may in /tmp. The folder is given to the tests' other user, which only
// root can.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/AnotherUser.hpp"

namespace {

using MakeFolderAt = int (*)(int, const char*, mode_t);

MakeFolderAt realMakeFolderAt() {
  static const auto real = reinterpret_cast<MakeFolderAt>(::dlsym(RTLD_NEXT, "mkdirat"));
  return real;
}

bool isTaken(const char* path) {
  const char* taken = std::getenv("VEMORA_TEST_TAKEN_FOLDER");
  if (taken == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, taken) == 0;
}

}  // namespace

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
  if (isTaken(path) && realMakeFolderAt()(folder, path, 0755) == 0) {
    ::fchownat(folder, path, vemora::test::anotherUser, vemora::test::anotherUser, AT_SYMLINK_NOFOLLOW);
  }
  return realMakeFolderAt()(folder, path, mode);
}

extern "C" int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }
