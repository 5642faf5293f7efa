/*
 * Checks KeyFile against a temporary directory. createOnce writes a new file with owner-only
 * permissions, and when the file already exists it returns false and leaves it as it was. read
 * returns at most the given number of bytes, and nothing for a missing file. A missing parent
 * directory, or a directory where the file should be, ends in a filesystem_error.
 */
#include "MacHostCore/Identity/KeyFile.hpp"

#include <gtest/gtest.h>

#include "IdentityTestSupport.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

// Counts only the directory's direct entries, so a leftover temporary file would raise the count
// above one.
std::ptrdiff_t entriesIn(const std::filesystem::path& directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

TEST(KeyFile, CreatesOncePrivatelyAndNeverReplaces) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "secret";
  EXPECT_TRUE(KeyFile::createOnce(file, bytesOf("first")));
  EXPECT_EQ(test::readWholeFile(file), bytesOf("first"));
  EXPECT_EQ(test::permissionBits(file), 0600u);

  EXPECT_FALSE(KeyFile::createOnce(file, bytesOf("second")));
  EXPECT_EQ(test::readWholeFile(file), bytesOf("first"));
  EXPECT_EQ(entriesIn(directory.path()), 1);  // the temporary file is gone either way
}

TEST(KeyFile, ReadsUpToTheLimitAndReportsAMissingFileAsNothing) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "secret";
  EXPECT_EQ(KeyFile::read(file, 8), std::nullopt);
  test::writeWholeFile(file, Bytes(1000, 0x41));
  EXPECT_EQ(KeyFile::read(file, 8), Bytes(8, 0x41));
  EXPECT_EQ(KeyFile::read(file, 2000), Bytes(1000, 0x41));
  EXPECT_THROW(KeyFile::read(directory.path(), 8), std::filesystem::filesystem_error);
}

TEST(KeyFile, MissingDirectoryIsAFileSystemError) {
  test::TemporaryDirectory directory;
  EXPECT_THROW(KeyFile::createOnce(directory.path() / "absent" / "secret", bytesOf("x")),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vemora
