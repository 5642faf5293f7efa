#include "Base/Support/PathSafety.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "Base/Support/PrivateFolder.hpp"
#include "support/TemporaryDirectory.hpp"

namespace {

std::atomic<int> passwordDatabaseScans{0};

}  // namespace

// Every scan of the whole password database starts here: counted, then done.
extern "C" void setpwent() {
  ++passwordDatabaseScans;
  static const auto real = reinterpret_cast<void (*)()>(::dlsym(RTLD_NEXT, "setpwent"));
  real();
}

namespace vemora {
namespace {

// A user private group with umask 002 leaves every file of ours writable by
// the group. Whether anyone else has that group as theirs is a scan of the
// whole password database: a launch's look through a folder of many such files
// makes it once, not once a file.
TEST(PathSafety, AFolderOfManyGroupWritableFilesScansThePasswordDatabaseOnce) {
  test::TemporaryDirectory folder;
  const mode_t previous = ::umask(0);
  for (int file = 0; file < 200; ++file) std::ofstream(folder.path() / ("file-" + std::to_string(file))) << "ours";
  ::umask(previous);
  for (int file = 0; file < 200; ++file) {
    ASSERT_EQ(::chmod((folder.path() / ("file-" + std::to_string(file))).c_str(), 0660), 0);
  }
  const int before = passwordDatabaseScans;
  FileProblems problems;
  PrivateFolder::check(folder.path(), "state folder", {}, problems);
  EXPECT_LE(passwordDatabaseScans - before, 1);
}

}  // namespace
}  // namespace vemora
