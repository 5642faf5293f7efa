#include "Base/Support/PrivateFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/AnotherUser.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

std::ptrdiff_t entriesIn(const std::filesystem::path& directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

TEST(PrivateFile, CreatesOncePrivatelyAndNeverReplaces) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "secret";
  EXPECT_TRUE(PrivateFile::createOnce(file, bytesOf("first")));
  EXPECT_EQ(test::readWholeFile(file), bytesOf("first"));
  EXPECT_EQ(test::permissionBits(file), 0600u);

  EXPECT_FALSE(PrivateFile::createOnce(file, bytesOf("second")));
  EXPECT_EQ(test::readWholeFile(file), bytesOf("first"));
  EXPECT_EQ(entriesIn(directory.path()), 1);  // the temporary file is gone either way
}

TEST(PrivateFile, ReadsUpToTheLimitAndReportsAMissingFileAsNothing) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "secret";
  EXPECT_EQ(PrivateFile::read(file, 8), std::nullopt);
  test::writeWholeFile(file, Bytes(1000, 0x41));
  EXPECT_EQ(PrivateFile::read(file, 8), Bytes(8, 0x41));
  EXPECT_EQ(PrivateFile::read(file, 2000), Bytes(1000, 0x41));
  EXPECT_THROW(PrivateFile::read(directory.path(), 8), std::filesystem::filesystem_error);
}

// Only a regular file is read: a link is not followed.
TEST(PrivateFile, AnythingButARegularFileIsRefused) {
  test::TemporaryDirectory directory;
  auto target = directory.path() / "target";
  test::writeWholeFile(target, bytesOf("secret"));
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"link", [&](const auto& path) { std::filesystem::create_symlink(target, path); }},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = directory.path() / c.name;
    c.make(path);
    try {
      PrivateFile::read(path, 8);
      ADD_FAILURE() << "read";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    }
  }
}

// Another user may have put it in a folder of ours while that was open to them.
TEST(PrivateFile, AFileOfAnotherUserIsNeverRead) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "trusted-devices.json";
  test::writeWholeFile(file, bytesOf("planted"));
  REQUIRE_HANDING_TO_ANOTHER_USER(file);
  try {
    PrivateFile::read(file, 8);
    ADD_FAILURE() << "read";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_NE(std::string(error.what()).find("belongs to another user (uid 65534)"), std::string::npos) << error.what();
  }
}

TEST(PrivateFile, ReplacesPrivatelyOrLeavesTheOldFile) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "state";
  test::writeWholeFile(file, bytesOf("old"));
  ::chmod(file.c_str(), 0644);
  PrivateFile::replace(file, bytesOf("new"));
  EXPECT_EQ(test::readWholeFile(file), bytesOf("new"));
  EXPECT_EQ(test::permissionBits(file), 0600u);
  EXPECT_EQ(entriesIn(directory.path()), 1);

  // A non-empty directory cannot be renamed over, even by root.
  auto blocked = directory.path() / "blocked";
  std::filesystem::create_directories(blocked / "child");
  EXPECT_THROW(PrivateFile::replace(blocked, bytesOf("x")), std::filesystem::filesystem_error);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "child"));
  EXPECT_EQ(entriesIn(directory.path()), 2);
}

TEST(PrivateFile, MissingDirectoryIsAFileSystemError) {
  test::TemporaryDirectory directory;
  EXPECT_THROW(PrivateFile::createOnce(directory.path() / "absent" / "secret", bytesOf("x")),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vemora
