#include "Base/Support/PrivateFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/AnotherUser.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

using std::filesystem::perms;

class PrivateFolderTest : public ::testing::Test {
 protected:
  // What make() says about `folder`, or none when it took it.
  std::optional<std::string> refusal(const std::filesystem::path& at) {
    try {
      FileDescriptor fd = PrivateFolder::make(at, "state folder");
      struct stat opened {};
      struct stat named {};
      EXPECT_EQ(::fstat(fd.get(), &opened), 0);
      EXPECT_EQ(::stat(at.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino) << "the descriptor is the folder's";
      return std::nullopt;
    } catch (const PrivateFolderError& error) {
      const std::filesystem::filesystem_error& asFilesystemError = error;
      EXPECT_EQ(asFilesystemError.path1(), at);
      return std::string(error.what());
    }
  }

  test::TemporaryDirectory temporary;
  std::filesystem::path folder = temporary.path() / "data" / "Vemora";
};

TEST_F(PrivateFolderTest, AMissingFolderIsMadeWithItsParentsAndOnlyItsOwnerMayEnterWhateverTheUmask) {
  const mode_t previous = ::umask(0277);
  EXPECT_EQ(refusal(folder), std::nullopt);
  ::umask(previous);
  EXPECT_EQ(test::permissionBits(folder), 0700u);
}

TEST_F(PrivateFolderTest, OurOwnFolderAtAnyOtherModeIsSetTo0700AndWhatItHoldsIsKept) {
  for (unsigned mode : {0777u, 0755u, 0770u, 0500u, 02700u}) {
    SCOPED_TRACE(mode);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "trusted-devices.json") << "kept";
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(refusal(folder), std::nullopt);
    EXPECT_EQ(test::permissionBits(folder), 0700u);
    EXPECT_EQ(test::readWholeFile(folder / "trusted-devices.json"), bytesOf("kept"));
  }
}

TEST_F(PrivateFolderTest, WhatCannotBeAPrivateFolderIsRefusedWithOneLineNamingIt) {
  const std::filesystem::path file = folder.parent_path() / "file";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::filesystem::path at;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { std::ofstream(folder) << "a file"; }, folder, "cannot be opened: Not a directory"},
      {"below a file", [&] { std::ofstream(file) << ""; }, file / "Vemora", "cannot be created"},
      {"a folder shared on purpose, as /tmp is",
       [&] {
         std::filesystem::create_directory(folder);
         ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
       },
       folder, "is shared with other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directories(folder.parent_path());
    c.prepare();
    const std::optional<std::string> said = refusal(c.at);
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(said->starts_with("the state folder " + c.at.string() + " ")) << *said;
    EXPECT_NE(said->find(c.says), std::string::npos) << *said;
    EXPECT_EQ(said->find('\n'), std::string::npos) << *said;
  }
  EXPECT_EQ(test::permissionBits(folder), 01777u) << "the shared folder, the last case, is left as it was";
}

TEST_F(PrivateFolderTest, OurOwnLinkIsFollowedToAFolderThatMustPassTheSameChecks) {
  const std::filesystem::path target = temporary.path() / "kept-elsewhere";
  std::filesystem::create_directories(target);
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directory_symlink(target, folder);
  EXPECT_EQ(refusal(folder), std::nullopt);
  EXPECT_EQ(test::permissionBits(target), 0700u);
}

// Root can write any folder, and must still not trust one that another user owns.
TEST_F(PrivateFolderTest, AnotherUsersFolderOrLinkIsRefusedEvenForRootAndLeftAsItWas) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "trusted-devices.json") << "planted";
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  REQUIRE_HANDING_TO_ANOTHER_USER(folder);
  for (unsigned mode : {0777u, 0700u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    const std::optional<std::string> said = refusal(folder);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "the state folder " + folder.string() + " belongs to another user (uid 65534) and is not used");
    EXPECT_EQ(test::permissionBits(folder), mode);
  }

  // A link that another user planted, to a folder of ours.
  const std::filesystem::path link = temporary.path() / "data" / "Linked";
  const std::filesystem::path ours = temporary.path() / "ours";
  std::filesystem::create_directories(ours);
  std::filesystem::create_directory_symlink(ours, link);
  ASSERT_TRUE(test::handToAnotherUser(link));
  const std::optional<std::string> said = refusal(link);
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(*said, "the state folder " + link.string() +
                       " is a symbolic link of another user (uid 65534) and is not followed");
}

}  // namespace
}  // namespace vemora
