#include "Base/Support/PrivateFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"
#include "Base/Support/UniqueHandle.hpp"

namespace vemora::PrivateFolder {

namespace {

constexpr mode_t privateMode = S_IRWXU;
// How many levels of folders of ours inside a private folder are entered, and
// what each holds looked at: two, as deep as we make folders (the analytics
// queue's, state/analytics/<key>, whose files lie three levels below).
constexpr int nestedFolderDepth = 2;

using DirectoryOwner = UniqueHandle<DIR, ::closedir>;

std::error_code systemError(int error) { return {error, std::generic_category()}; }

class Refusal {
 public:
  Refusal(const std::filesystem::path& folder, std::string_view role)
      : folder_(folder), named_("the " + std::string(role) + " " + lineSafe(folder.string())) {}

  PrivateFolderError operator()(const std::string& why, std::error_code code) const {
    return {named_ + " " + why, folder_, code};
  }
  PrivateFolderError operator()(const std::string& why, int error) const {
    return (*this)(why + ": " + systemError(error).message(), systemError(error));
  }

 private:
  const std::filesystem::path& folder_;
  std::string named_;
};

std::string ownerText(uid_t owner) { return "another user (uid " + std::to_string(owner) + ")"; }

void refuseUnsafeFoldersAbove(const std::filesystem::path& folder, const Refusal& refuse) {
  const auto unsafe = PathSafety::firstUnsafeFolderAbove(folder, PathSafety::StickyFolders::protect);
  if (unsafe) {
    throw refuse(
        "is not used: it lies under " + *unsafe + ", so another user could put a folder of theirs in its place",
        systemError(EPERM));
  }
}

// The folder itself, not a link there, unless the link is ours.
FileDescriptor openWithoutOthersLinks(const std::filesystem::path& folder, const Refusal& refuse) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int error = errno;
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    errno = error;
    return fd;
  }
  if (link.st_uid != ::geteuid()) {
    throw refuse("is a symbolic link of " + ownerText(link.st_uid) + " and is not followed", systemError(EPERM));
  }
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Ours, and 0700 once this returns.
void makeOurOwnPrivate(int fd, const Refusal& refuse) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw refuse("cannot be opened", errno);
  if (status.st_uid != ::geteuid()) {
    throw refuse("belongs to " + ownerText(status.st_uid) + " and is not used", systemError(EPERM));
  }
  // Also gives back the owner's bits that a umask took from a folder just made.
  if ((status.st_mode & 07777) == privateMode) return;
  if (PathSafety::writableByOthers(status) && (status.st_mode & S_ISVTX) != 0) {
    throw refuse("is shared with other users and is not used", systemError(EPERM));
  }
  const int changed = ::fchmod(fd, privateMode) == 0 ? 0 : errno;
  // A file system that takes no modes (vfat mounted with dmask=000) may say yes
  // and leave the folder as open as it was.
  if (::fstat(fd, &status) != 0) throw refuse("cannot be opened", errno);
  if (PathSafety::writableByOthers(status)) {
    throw refuse("is writable by other users and cannot be made private", changed != 0 ? changed : EPERM);
  }
}

// The kind of file that `name` is, for its refusal.
PrivateFile::Kind kindNamed(std::string_view name, std::span<const PrivateFile::Kind> kinds) {
  for (const PrivateFile::Kind& kind : kinds) {
    if (kind.name == name) return kind;
  }
  return {};
}

// Everything in the folder `fd` (named `folder`), and in the folders of ours in
// it down to `depth` levels, belongs to us or root.
void refuseOthersEntries(int fd, const std::filesystem::path& folder, int depth,
                         std::span<const PrivateFile::Kind> kinds, const Refusal& refuse) {
  FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  DirectoryOwner listing(copy ? ::fdopendir(copy.get()) : nullptr);
  if (!listing) throw refuse("cannot be read", errno);
  copy.release();
  ::rewinddir(listing.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) throw refuse("cannot be read", errno);
      return;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw refuse("cannot be read", errno);
    }
    // A file is held to the rule of the files we read, as its kind when the
    // caller named it; anything else to its owner.
    // Removed while we looked (a temporary copy of another writer's).
    if (status.st_nlink == 0) continue;
    std::optional<std::string> why;
    if (S_ISREG(status.st_mode)) {
      why = PrivateFile::whyNotOurs(status, kindNamed(name, kinds));
    } else if (!PathSafety::isOursOrRoots(status.st_uid)) {
      why = "belongs to " + ownerText(status.st_uid);
    }
    if (why) {
      throw refuse("is not used: " + lineSafe((folder / name).string()) + " in it " + *why, systemError(EPERM));
    }
    if (!S_ISDIR(status.st_mode) || depth == 0) continue;
    FileDescriptor inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      if (errno == ENOENT) continue;
      throw refuse("cannot be read", errno);
    }
    refuseOthersEntries(inner.get(), folder / name, depth - 1, kinds, refuse);
  }
}

FileDescriptor take(FileDescriptor fd, const std::filesystem::path& folder, std::span<const PrivateFile::Kind> kinds,
                    const Refusal& refuse) {
  makeOurOwnPrivate(fd.get(), refuse);
  refuseOthersEntries(fd.get(), folder, nestedFolderDepth, kinds, refuse);
  return fd;
}

}  // namespace

FileDescriptor make(const std::filesystem::path& folder, std::string_view role,
                    std::span<const PrivateFile::Kind> kinds) {
  const Refusal refuse(folder, role);
  refuseUnsafeFoldersAbove(folder, refuse);
  try {
    makeMissing(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    throw refuse("cannot be created: " + error.code().message(), error.code());
  }
  FileDescriptor fd = openWithoutOthersLinks(folder, refuse);
  if (!fd) throw refuse("cannot be opened", errno);
  return take(std::move(fd), folder, kinds, refuse);
}

std::optional<FileDescriptor> openIfPresent(const std::filesystem::path& folder, std::string_view role,
                                            std::span<const PrivateFile::Kind> kinds) {
  const Refusal refuse(folder, role);
  refuseUnsafeFoldersAbove(folder, refuse);
  FileDescriptor fd = openWithoutOthersLinks(folder, refuse);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw refuse("cannot be opened", errno);
  }
  return take(std::move(fd), folder, kinds, refuse);
}

void removeFolderIn(int parent, const std::filesystem::path& named) {
  const std::string name = named.filename().string();
  FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOENT) return;
    throw std::filesystem::filesystem_error("Could not open the folder", named, systemError(errno));
  }
  std::vector<std::string> entries;
  {
    FileDescriptor copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    DirectoryOwner listing(copy ? ::fdopendir(copy.get()) : nullptr);
    if (!listing) throw std::filesystem::filesystem_error("Could not read the folder", named, systemError(errno));
    copy.release();
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") entries.push_back(entryName);
    }
  }
  for (const std::string& entry : entries) {
    if (::unlinkat(folder.get(), entry.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) {
      throw std::filesystem::filesystem_error("Could not remove the file", named / entry, systemError(errno));
    }
    removeFolderIn(folder.get(), named / entry);
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throw std::filesystem::filesystem_error("Could not remove the folder", named, systemError(errno));
  }
}

void makeMissing(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path each = folder; !each.empty(); each = each.parent_path()) {
    struct stat status {};
    if (::stat(each.c_str(), &status) == 0) break;
    const int error = errno;
    // Anything but a missing folder is left for mkdir to report.
    missing.push_back(each);
    if (error != ENOENT || each == each.parent_path()) break;
  }
  for (auto each = missing.rbegin(); each != missing.rend(); ++each) {
    if (::mkdir(each->c_str(), privateMode) == 0) {
      // Gives back the owner's bits that a umask took.
      ::chmod(each->c_str(), privateMode);
    } else if (errno != EEXIST) {
      throw std::filesystem::filesystem_error("Could not create the folder", *each, systemError(errno));
    }
  }
}

}  // namespace vemora::PrivateFolder
