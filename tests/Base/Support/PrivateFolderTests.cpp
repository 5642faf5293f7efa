/*
 * Checks PrivateFolder::make, which creates or takes a folder for the program's data, sets it to
 * 0700 and returns an open descriptor to it. It also checks PrivateFolder::openIfPresent, which
 * opens a folder that is already there. A refusal is a one-line PrivateFolderError that starts
 * with the kind and the path. Cases cover missing folders and parents, other modes, shared, sticky
 * and file paths, links, anything of another user at, inside or above the folder, and files of
 * ours that others could write. A refused folder, and what it holds, is left as it was.
 */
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

// Fixture holding a fresh temporary directory and the path data/Vemora inside it; neither level
// exists at first, so make() has to create the parent too.
class PrivateFolderTest : public ::testing::Test {
 protected:
  // What make() says about `folder`, or none when it took it.
  std::optional<std::string> refusal(const std::filesystem::path& at) {
    // A successful make() is also checked against a fresh stat of the path: the descriptor and the
    // name must lead to the same inode.
    try {
      FileDescriptor fd = PrivateFolder::make(at, "state folder");
      struct stat opened {};
      struct stat named {};
      EXPECT_EQ(::fstat(fd.get(), &opened), 0);
      EXPECT_EQ(::stat(at.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino) << "the descriptor is the folder's";
      return std::nullopt;
    } catch (const PrivateFolderError& error) {
      return std::string(error.what());
    }
  }

  test::TemporaryDirectory temporary;
  std::filesystem::path folder = temporary.path() / "data" / "Vemora";
};

TEST_F(PrivateFolderTest, AMissingFolderIsMadeWithItsParentsAndOnlyItsOwnerMayEnterWhateverTheUmask) {
  // If make() left modes to the umask, umask 0 would give 0777 and 0277 would give 0777 & ~0277 =
  // 0500; both must end at 0700.
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // Removes data as well, so each pass creates both levels.
    std::filesystem::remove_all(folder.parent_path());
    const mode_t previous = ::umask(mask);
    EXPECT_EQ(refusal(folder), std::nullopt);
    ::umask(previous);
    // The parent made on the way is private too, not left at the umask's mode.
    EXPECT_EQ(test::permissionBits(folder.parent_path()), 0700u) << "made on the way";
    EXPECT_EQ(test::permissionBits(folder), 0700u);
  }
}

TEST_F(PrivateFolderTest, OurOwnFolderAtAnyOtherModeIsSetTo0700AndWhatItHoldsIsKept) {
  // Includes 0500, which the owner cannot write, and 02700, whose setgid bit is cleared as well.
  for (unsigned mode : {0777u, 0755u, 0770u, 0500u, 02700u}) {
    SCOPED_TRACE(mode);
    std::filesystem::create_directories(folder);
    // A file inside must survive the change of mode.
    std::ofstream(folder / "trusted-devices.json") << "kept";
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(refusal(folder), std::nullopt);
    EXPECT_EQ(test::permissionBits(folder), 0700u);
    EXPECT_EQ(test::readWholeFile(folder / "trusted-devices.json"), bytesOf("kept"));
  }
}

// A folder that other programs use too (the autostart folder) is the user's to
// set while no one else can write it; one that others can write is made
// private, and a missing one is made so.
TEST_F(PrivateFolderTest, ASharedFolderOfOursKeepsItsModeUnlessOthersCouldWriteIt) {
  struct Case {
    std::optional<unsigned> mode;  // none: missing
    unsigned kept;
  };
  // Modes with no group or other write bit (0755, 0700, 0500, 0751) are kept; 0777 and 0757 become
  // 0700, and a missing folder is made 0700.
  for (const Case& c : {Case{0755u, 0755u}, Case{0700u, 0700u}, Case{0500u, 0500u}, Case{0751u, 0751u},
                        Case{0777u, 0700u}, Case{0757u, 0700u}, Case{std::nullopt, 0700u}}) {
    SCOPED_TRACE(c.mode ? std::to_string(*c.mode) : "missing");
    std::filesystem::remove_all(folder);
    if (c.mode) {
      std::filesystem::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), *c.mode), 0);
    }
    // Contents::shared is what lets make() keep a mode other than 0700.
    EXPECT_NO_THROW(PrivateFolder::make(folder, "autostart folder", {}, PrivateFolder::Contents::shared));
    EXPECT_EQ(test::permissionBits(folder), c.kept);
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
  // Each case needs a refusal that starts with the kind and path, contains its reason and has no
  // line break.
  const std::vector<Case> cases = {
      {"a file", [&] { std::ofstream(folder) << "a file"; }, folder, "cannot be opened: Not a directory"},
      {"below a file", [&] { std::ofstream(file) << ""; }, file / "Vemora", "cannot be created"},
      {"a folder shared on purpose, as /tmp is",
       [&] {
         // 01777 is world-writable with the sticky bit, the mode /tmp has.
         std::filesystem::create_directory(folder);
         ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
       },
       folder, "is shared with other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreates data empty, so each case prepares from the same state.
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directories(folder.parent_path());
    c.prepare();
    const std::optional<std::string> said = refusal(c.at);
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(said->starts_with("the state folder " + c.at.string() + " ")) << *said;
    EXPECT_NE(said->find(c.says), std::string::npos) << *said;
    EXPECT_EQ(said->find('\n'), std::string::npos) << *said;
  }
  // After the loop, folder is the sticky folder from the last case; refusing it must not have set
  // it to 0700.
  EXPECT_EQ(test::permissionBits(folder), 01777u) << "the shared folder, the last case, is left as it was";
}

TEST_F(PrivateFolderTest, OurOwnLinkIsFollowedToAFolderThatMustPassTheSameChecks) {
  const std::filesystem::path target = temporary.path() / "kept-elsewhere";
  std::filesystem::create_directories(target);
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directory_symlink(target, folder);
  // The link is ours, so it is followed, and the 0777 folder it leads to is set to 0700 like any
  // folder of ours.
  EXPECT_EQ(refusal(folder), std::nullopt);
  EXPECT_EQ(test::permissionBits(target), 0700u);
}

// Root can write any folder, and must still not trust one that another user owns.
TEST_F(PrivateFolderTest, AnotherUsersFolderOrLinkIsRefusedEvenForRootAndLeftAsItWas) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "trusted-devices.json") << "planted";
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  REQUIRE_HANDING_TO_ANOTHER_USER(folder);
  // Refused whether the folder is open to all or private, and its mode is not changed in either
  // case.
  for (unsigned mode : {0777u, 0700u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    const std::optional<std::string> said = refusal(folder);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "the state folder " + folder.string() + " belongs to another user (uid " + test::anotherUid +
                         ") and is not used");
    EXPECT_EQ(test::permissionBits(folder), mode);
  }

  // A link that another user planted, to a folder of ours.
  const std::filesystem::path link = temporary.path() / "data" / "Linked";
  const std::filesystem::path ours = temporary.path() / "ours";
  std::filesystem::create_directories(ours);
  std::filesystem::create_directory_symlink(ours, link);
  ASSERT_TRUE(test::handToAnotherUser(link));
  // ours belongs to this user, so the refusal can only come from who owns the link.
  const std::optional<std::string> said = refusal(link);
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(*said, "the state folder " + link.string() + " is a symbolic link of another user (uid " +
                       test::anotherUid + ") and is not followed");
}

// Setting a folder to 0700 does not make what another user put in it while it
// was open ours; nothing of theirs is removed either.
TEST_F(PrivateFolderTest, AFolderHoldingAnythingOfAnotherUserIsRefusedWithOneLineNamingItAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::filesystem::path planted;
    std::function<void()> plant;
  };
  // Each case plants something in a 0777 folder and hands it to another user; the last one sits
  // two levels down, inside folders of ours.
  const std::vector<Case> cases = {
      {"a file", folder / "trusted-devices.json", [&] { std::ofstream(folder / "trusted-devices.json") << "planted"; }},
      {"a link", folder / "trusted-devices.json",
       [&] { std::filesystem::create_symlink("/etc/hostname", folder / "trusted-devices.json"); }},
      {"a folder", folder / "identity", [&] { std::filesystem::create_directory(folder / "identity"); }},
      {"a file in a folder of ours inside", folder / "analytics" / "key" / "queue.jsonl",
       [&] {
         std::filesystem::create_directories(folder / "analytics" / "key");
         std::ofstream(folder / "analytics" / "key" / "queue.jsonl") << "planted";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // An open folder, which another user could have written into; make() would otherwise set it to
    // 0700.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    c.plant();
    REQUIRE_HANDING_TO_ANOTHER_USER(c.planted);
    EXPECT_EQ(refusal(folder), "the state folder " + folder.string() + " is not used: " + c.planted.string() +
                                   " in it belongs to another user (uid " + test::anotherUid + ")");
    struct stat planted {};
    // lstat, so a planted link is examined itself and not what it points at.
    ASSERT_EQ(::lstat(c.planted.c_str(), &planted), 0) << "nothing removed";
    EXPECT_EQ(planted.st_uid, test::anotherUser);

    // Nor taken where it is only read.
    EXPECT_THROW(PrivateFolder::openIfPresent(folder, "state folder"), PrivateFolderError);
  }
}

// A file of ours in the folder that others could write, or reach under a name
// of theirs, may hold what they wrote: the folder is refused, naming the file
// and its mode or names, and nothing is changed. What others may only read,
// what is no regular file (the tray's socket, whose mode the umask sets) and
// what lies deeper than we make folders are no matter.
TEST_F(PrivateFolderTest, AFolderHoldingAFileOfOursThatOthersCouldWriteOrReachIsRefusedWithOneLineNamingIt) {
  // As deep as we make folders: the analytics queue's, state/analytics/<key>.
  const std::filesystem::path deep = folder / "a" / "b";
  struct Case {
    const char* name;
    std::filesystem::path file;
    mode_t mode;
    bool secondName;
    std::string why;  // empty when taken
    bool fifo = false;
  };
  // deep is folder/a/b, two levels down, where queue.jsonl is still checked; deep/c is a third
  // level, which is not looked at.
  const std::vector<Case> cases = {
      {"writable by others", folder / "trusted-devices.json", 0666, false, "can be written by other users (mode 0666)"},
      {"writable by the group, two levels down", deep / "queue.jsonl", 0620, false,
       "can be written by other users (mode 0620)"},
      {"with a second name", folder / "trusted-devices.json", 0600, true, "has 2 names"},
      {"readable by others", folder / "trusted-devices.json", 0644, false, ""},
      {"writable by others, three levels down", deep / "c" / "queue.jsonl", 0666, false, ""},
      {"no regular file", folder / "instance", 0666, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    // The second name lies outside folder, so remove_all(folder) does not clear it.
    std::filesystem::remove(temporary.path() / "second");
    std::filesystem::create_directories(c.file.parent_path());
    if (c.fifo) {
      // Made 0600 and then set to the case's mode by the chmod below, as with the regular files,
      // so the umask has no say.
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    } else {
      test::writeWholeFile(c.file, bytesOf("held"));
    }
    ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
    // A group that others are in, not one that is the user's alone.
    if ((c.mode & S_IRWXG) != 0) REQUIRE_HANDING_GROUP_TO_ANOTHER_USER(c.file);
    // The hard link lies outside the folder, so a link count of 2 is the only sign of it inside.
    if (c.secondName) std::filesystem::create_hard_link(c.file, temporary.path() / "second");
    std::optional<std::string> expected;
    if (!c.why.empty()) {
      expected = "the state folder " + folder.string() + " is not used: " + c.file.string() + " in it " + c.why;
    }
    EXPECT_EQ(refusal(folder), expected);
    // Reading a FIFO with no writer would block, so only regular files are read back.
    if (!c.fifo) {
      EXPECT_EQ(test::readWholeFile(c.file), bytesOf("held"));
    }
    EXPECT_EQ(test::permissionBits(c.file), c.mode);
  }
}

// Whoever can rename a folder above ours can put one of theirs in its place
// after we looked at ours.
TEST_F(PrivateFolderTest, AFolderBelowOneThatOthersControlIsRefusedWithOneLineNamingThatOneAndNothingIsMade) {
  const std::filesystem::path above = temporary.path() / "above";
  const std::filesystem::path below = above / "home" / ".local" / "share" / "Vemora";
  const std::filesystem::path linked = temporary.path() / "linked";
  struct Case {
    const char* name;
    std::function<bool()> prepare;
    std::filesystem::path at;
    std::filesystem::path unsafe;
    std::string why;  // and what the user can do about it
  };
  // Our own folder, which we can close.
  const std::string closeIt = ". Run chmod go-w " + above.string() + ".";
  // In each case the path asked for lies under the folder at fault; that folder is named in the
  // message and in path1().
  const std::vector<Case> cases = {
      {"another user's folder", [&] { return test::handToAnotherUser(above); }, below, above,
       above.string() + ", which belongs to another user (uid " + test::anotherUid +
           "), so another user could put a folder of theirs in its place"},
      {"a folder open to all", [&] { return ::chmod(above.c_str(), 0777) == 0; }, below, above,
       above.string() +
           ", which other users can write to (mode 0777) without the sticky bit, so another user could put a folder "
           "of theirs in its place" +
           closeIt},
      {"a folder a group of others can write",
       [&] { return ::chmod(above.c_str(), 0770) == 0 && test::handGroupToAnotherUser(above); }, below, above,
       above.string() +
           ", which other users can write to (mode 0770) without the sticky bit, so another user could put a folder "
           "of theirs in its place" +
           closeIt},
      {"another user's link on the way",
       [&] {
         std::filesystem::create_directory_symlink(above / "home", linked);
         return test::handToAnotherUser(linked);
       },
       linked / ".local" / "share" / "Vemora", linked,
       linked.string() + ", a symbolic link of another user (uid " + test::anotherUid +
           "), so another user could put a folder of theirs in its place"},
      {"an open folder that a link of ours leads below",
       [&] {
         // This link is ours, but it leads under above, which is open, so above is the folder
         // named.
         std::filesystem::create_directory_symlink(above / "home", linked);
         return ::chmod(above.c_str(), 0777) == 0;
       },
       linked / ".local" / "share" / "Vemora", above,
       above.string() +
           ", which other users can write to (mode 0777) without the sticky bit, so another user could put a folder "
           "of theirs in its place" +
           closeIt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty above/home of ours; linked lies outside above and is removed
    // on its own.
    std::filesystem::remove_all(above);
    std::filesystem::remove(linked);
    std::filesystem::create_directories(above / "home");
    // GTEST_SKIP returns from the test, so the later cases are skipped too.
    if (!c.prepare()) GTEST_SKIP() << "only root can give a folder to another user";
    const std::string says = "the state folder " + c.at.string() + " is not used: it lies under " + c.why;
    EXPECT_EQ(refusal(c.at), says);
    // make() refuses before it creates .local, share or Vemora.
    EXPECT_TRUE(std::filesystem::is_empty(above / "home")) << "nothing made";
    try {
      // A missing folder below draws the same refusal from openIfPresent as from make().
      PrivateFolder::openIfPresent(c.at, "state folder");
      ADD_FAILURE() << "a missing folder below is no safer: another user could make it";
    } catch (const PrivateFolderError& error) {
      EXPECT_EQ(error.what(), says);
      // About the folder at fault, which a launch names once however many of
      // ours lie below it.
      EXPECT_EQ(error.path1(), c.unsafe);
    }
  }
}

TEST_F(PrivateFolderTest, AFolderBelowOursOrBelowAStickyFolderIsTakenAndAMissingOneIsOnlyChecked) {
  // Sticky and writable by all; the folders made below it are still taken.
  const std::filesystem::path shared = temporary.path() / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::filesystem::path below = shared / "home" / "Vemora";
  // With the folder missing, openIfPresent gives nothing and creates nothing.
  EXPECT_FALSE(PrivateFolder::openIfPresent(below, "state folder").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(shared)) << "nothing made where it is only read";
  // make() then creates home/Vemora below the sticky folder.
  EXPECT_EQ(refusal(below), std::nullopt);
  std::ofstream(below / "trusted-devices.json") << "ours";
  ASSERT_EQ(::chmod(below.c_str(), 0755), 0);
  // openIfPresent also sets the folder it opens to 0700, as the 0755 set just before shows.
  EXPECT_TRUE(PrivateFolder::openIfPresent(below, "state folder").has_value());
  EXPECT_EQ(test::permissionBits(below), 0700u);
}

}  // namespace
}  // namespace vemora
