#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Base/Support/FileDescriptor.hpp"

// Whether a user other than us could change what a path leads to. Whoever can
// write a folder on the way can rename what lies in it and put something of
// theirs in its place, between our look and our use: only the folders of this
// user and of root (who can change everything anyway) are safe.
namespace vemora::PathSafety {

// The owners whose files and folders we take: this process's user and root.
bool isOursOrRoots(uid_t owner);

// The permission bits of `mode` as they are written: "0644".
std::string modeText(mode_t mode);

// A file or folder as it was looked at, and where to find it again for what its
// mode does not show: an access ACL, whose entries may name other users and
// whose mask then stands in the group bits.
struct Looked {
  struct stat status;
  // A path to it: one that stat followed, or that names it in an open folder
  // ("/proc/self/fd/5/name", not followed) or as an open descriptor
  // ("/proc/self/fd/5").
  std::string path;
  bool followsLink = true;

  // As stat(path) saw it.
  static Looked at(const struct stat& status, const std::filesystem::path& path);
  // As fstat(fd) saw it.
  static Looked onDescriptor(const struct stat& status, int fd);
  // As fstatat(folder, name, AT_SYMLINK_NOFOLLOW) saw it.
  static Looked in(const struct stat& status, int folder, const std::string& name);
};

// Whether the group's bits of what `looked` describes grant only this user:
// its group is the user's primary group, and no one else is in it (no other
// member listed in the group database, and no other user whose primary group it
// is in the password database), and no access ACL puts its mask in those bits.
// A group whose members cannot be listed is not the user's alone. So a user
// private group with umask 002 (~/.config at 0775) is no one else's.
bool groupIsOursAlone(const Looked& looked);

// Whether users other than the owner may write, or read, what `looked`
// describes: others' bits, and the group's unless the group is ours alone.
bool writableByOthers(const Looked& looked);
bool readableByOthers(const Looked& looked);

// What a sticky folder (/tmp) is worth.
enum class StickyFolders {
  // Others cannot rename or remove what is ours in it: safe for a path that is
  // ours for as long as we use it.
  protect,
  // Once what is ours there is gone, anyone can take its name: not safe for a
  // path that another program uses later, after ours may have gone.
  expose,
};

// Why a user other than us or root could change the folder or file that
// `looked` describes, as a clause that follows "which": "belongs to another
// user (uid 65534)", "other users can write to (mode 0777) without the sticky
// bit". None when no one else can.
std::optional<std::string> whoElseCanChange(const Looked& looked, StickyFolders sticky);

// A folder on the way to a path that a user other than us or root could change.
struct UnsafeFolder {
  std::filesystem::path folder;
  // The folder and why: "/srv/open, which other users can write to (mode 0777)
  // without the sticky bit", "/srv/link, a symbolic link of another user (uid 65534)".
  std::string description;
  // What to do about it, as a sentence, when the user or root can: "Run chmod
  // go-w /home/u." for a folder of the user's own, or, on a file system that
  // keeps no modes (FAT), where a chmod changes nothing, to keep the folder
  // elsewhere. Empty when only its owner could, whom the description names.
  std::string fix;
};

// Every folder on the way to `path`, from its parent up to "/", that a user
// other than us or root could change, nearest first. Links are followed as
// the system follows them: a link of another user on the way counts, and so do
// the folders above the one it leads to. Parts of the path that do not exist
// yet are skipped. Empty when every folder is safe.
std::vector<UnsafeFolder> unsafeFoldersAbove(const std::filesystem::path& path, StickyFolders sticky);
// The description of the first of them.
std::optional<std::string> firstUnsafeFolderAbove(const std::filesystem::path& path, StickyFolders sticky);

// The folder that holds `path`, opened from "/" down, each folder through the
// descriptor of the one above, and each checked on its own descriptor as
// unsafeFoldersAbove checks them: what is looked at is what is opened, however
// the names change meanwhile. A link on the way is followed only when it is
// ours or root's (HOME=/homes/u with /homes a link of root's), through the same
// descriptors; another user's is refused. A folder that does not exist gives
// neither a descriptor nor a refusal.
struct FolderOnTheWay {
  FileDescriptor folder;
  // Why it is not used, as unsafeFoldersAbove describes it.
  std::optional<std::string> refusal;
};
FolderOnTheWay openFolderOf(const std::filesystem::path& path, StickyFolders sticky);

}  // namespace vemora::PathSafety
