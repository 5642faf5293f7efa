#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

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

// Whether users other than the owner may write what `status` describes: its
// group may hold other users, so a group's write counts.
bool writableByOthers(const struct stat& status);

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
// `status` describes, as a clause that follows "which": "belongs to another
// user (uid 65534)", "other users can write to (mode 0777) without the sticky
// bit". None when no one else can. Group-writable counts as writable by others,
// as OpenSSH counts it: the group may hold other users.
std::optional<std::string> whoElseCanChange(const struct stat& status, StickyFolders sticky);

// The first folder on the way to `path`, from its parent up to "/", that a user
// other than us or root could change, with why: "/srv/open, which other users
// can write to (mode 0777) without the sticky bit". Links are followed as the
// system follows them: a link of another user on the way counts, and so do the
// folders above the one it leads to. Parts of the path that do not exist yet
// are skipped. None when every folder is safe.
std::optional<std::string> firstUnsafeFolderAbove(const std::filesystem::path& path, StickyFolders sticky);

// The folder that holds `path`, opened from "/" down, each folder through the
// descriptor of the one above and without following a link, and each checked
// on its own descriptor as firstUnsafeFolderAbove checks them: what is looked
// at is what is opened, however the names change meanwhile. A folder that does
// not exist gives neither a descriptor nor a refusal.
struct FolderOnTheWay {
  FileDescriptor folder;
  // Why it is not used, as firstUnsafeFolderAbove says it; "/srv/link, a
  // symbolic link, which is not followed" for a link on the way.
  std::optional<std::string> refusal;
};
FolderOnTheWay openFolderOf(const std::filesystem::path& path, StickyFolders sticky);

}  // namespace vemora::PathSafety
