#include "Base/Support/PrivateFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "Base/Support/FileDescriptor.hpp"
#include "support/AnotherUser.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

std::ptrdiff_t entriesIn(const std::filesystem::path& directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

// The folder open, as PrivateFolder hands it over once it has checked it.
FileDescriptor opened(const std::filesystem::path& folder) {
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  const FileDescriptor folder = opened(directory.path());
  EXPECT_EQ(PrivateFile::read(folder.get(), file, 8), std::nullopt);
  test::writeWholeFile(file, Bytes(1000, 0x41));
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(PrivateFile::read(folder.get(), file, 8), Bytes(8, 0x41));
  EXPECT_EQ(PrivateFile::read(folder.get(), file, 2000), Bytes(1000, 0x41));
  std::filesystem::create_directory(directory.path() / "inner");
  EXPECT_THROW(PrivateFile::read(folder.get(), directory.path() / "inner", 8), std::filesystem::filesystem_error);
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
      PrivateFile::read(opened(directory.path()).get(), path, 8);
      ADD_FAILURE() << "read";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    }
  }
}

// A file of ours is read only when no one else could have written it, or
// reached it under a name of theirs; a secret only when no one else could have
// read it either. Every refusal ends with the kind's advice for its case: what
// others could have written is to be removed (a descriptor they opened
// outlives any chmod), a secret they could only read may be tightened, and a
// second name has its own. Nothing refused is changed.
TEST(PrivateFile, AFileIsReadOnlyWhenItIsOursAloneToWriteAndASecretOnlyWhenOursAloneToRead) {
  test::TemporaryDirectory directory;
  const auto file = directory.path() / "trusted-devices.json";
  using Exposure = PrivateFile::Exposure;
  struct Case {
    const char* name;
    mode_t mode;
    Exposure exposure;
    bool secondName;
    bool theirs;
    std::string refusal;  // empty when read
  };
  const std::string theirs = "it belongs to another user (uid " + test::anotherUid + "). Remove it";
  const Case cases[] = {
      {"ours, 0600", 0600, Exposure::secret, false, false, ""},
      {"ours, readable by others", 0644, Exposure::readable, false, false, ""},
      {"a secret readable by the group", 0640, Exposure::secret, false, false,
       "it can be read by other users (mode 0640). Tighten or remove it"},
      {"a secret others can read and write", 0666, Exposure::secret, false, false,
       "it can be read and written by other users (mode 0666). Remove it"},
      {"a secret the group can read and write", 0660, Exposure::secret, false, false,
       "it can be read and written by other users (mode 0660). Remove it"},
      {"a secret others can only write", 0602, Exposure::secret, false, false,
       "it can be written by other users (mode 0602). Remove it"},
      {"writable by the group", 0620, Exposure::readable, false, false,
       "it can be written by other users (mode 0620). Remove it"},
      {"writable by others", 0646, Exposure::readable, false, false,
       "it can be written by other users (mode 0646). Remove it"},
      {"with a second name", 0600, Exposure::readable, true, false, "it has 2 names. Remove its other name"},
      {"another user's", 0600, Exposure::readable, false, true, theirs},
  };
  const PrivateFile::Kind kind{.name = file.filename().string(),
                               .writtenAdvice = "Remove it",
                               .readAdvice = "Tighten or remove it",
                               .secondNameAdvice = "Remove its other name"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    std::filesystem::remove(directory.path() / "second");
    test::writeWholeFile(file, bytesOf("held"));
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.secondName) std::filesystem::create_hard_link(file, directory.path() / "second");
    if (c.theirs) REQUIRE_HANDING_TO_ANOTHER_USER(file);
    // A group that others are in, not one that is the user's alone.
    if ((c.mode & S_IRWXG) != 0) REQUIRE_HANDING_GROUP_TO_ANOTHER_USER(file);
    PrivateFile::Kind asKind = kind;
    asKind.exposure = c.exposure;
    try {
      std::optional<Bytes> read = PrivateFile::read(opened(directory.path()).get(), file, 8, asKind);
      EXPECT_EQ(c.refusal, "") << "read";
      EXPECT_EQ(read, bytesOf("held"));
    } catch (const PrivateFileError& error) {
      EXPECT_EQ(std::string(error.what()), "the file " + file.string() + " is not read: " + c.refusal);
    }
    EXPECT_EQ(test::readWholeFile(file), bytesOf("held"));
    EXPECT_EQ(test::permissionBits(file), c.mode);
  }
}

// Read through the folder that was checked: a folder another user puts at its
// path after the check is not where the file is read from.
TEST(PrivateFile, TheFileIsReadInTheFolderThatWasCheckedNotAtItsPath) {
  test::TemporaryDirectory directory;
  const auto checked = directory.path() / "settings";
  std::filesystem::create_directory(checked);
  test::writeWholeFile(checked / "deployment.json", bytesOf("ours"));
  ::chmod((checked / "deployment.json").c_str(), 0600);
  const FileDescriptor folder = opened(checked);
  std::filesystem::rename(checked, directory.path() / "moved");
  std::filesystem::create_directory(checked);
  test::writeWholeFile(checked / "deployment.json", bytesOf("theirs"));
  EXPECT_EQ(PrivateFile::read(folder.get(), checked / "deployment.json", 8), bytesOf("ours"));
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
  try {
    PrivateFile::replace(blocked, bytesOf("x"));
    ADD_FAILURE() << "replaced";
  } catch (const PrivateFileError& error) {
    // Said of the file itself, not of the temporary copy that was refused.
    EXPECT_TRUE(std::string(error.what()).starts_with("the file " + blocked.string() + " cannot be written: "))
        << error.what();
  }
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
