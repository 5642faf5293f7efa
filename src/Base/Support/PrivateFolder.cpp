#include "Base/Support/PrivateFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string ownerText(uid_t owner) { return "another user (uid " + std::to_string(owner) + ")"; }

// One look at a folder: where what it finds goes. make() and openIfPresent()
// throw the first problem; check() keeps every one and looks on where it can.
class Look {
 public:
  Look(const std::filesystem::path& folder, std::string_view role, std::span<const PrivateFile::Kind> kinds,
       FileProblems* found)
      : folder_(folder),
        named_("the " + std::string(role) + " " + lineSafe(folder.string())),
        kinds_(kinds),
        found_(found) {}

  const std::filesystem::path& folder() const { return folder_; }

  // A problem about `about`, said of the folder: thrown, or kept.
  void problem(const std::filesystem::path& about, const std::string& why, std::error_code code) const {
    PrivateFolderError error(named_ + " " + why, about, code);
    if (found_ == nullptr) throw error;
    found_->add({about, error.what()});
  }
  void problem(const std::filesystem::path& about, const std::string& why, int error) const {
    problem(about, why + ": " + systemError(error).message(), systemError(error));
  }

  // The kind of file that `name` is, for its refusal.
  PrivateFile::Kind kindNamed(std::string_view name) const {
    for (const PrivateFile::Kind& kind : kinds_) {
      if (kind.matches(name)) return kind;
    }
    return {};
  }

 private:
  const std::filesystem::path& folder_;
  std::string named_;
  std::span<const PrivateFile::Kind> kinds_;
  FileProblems* found_;
};

// Each folder above that someone else could change is a problem.
void reportUnsafeFoldersAbove(const Look& look) {
  const std::vector<PathSafety::UnsafeFolder> unsafe =
      PathSafety::unsafeFoldersAbove(look.folder(), PathSafety::StickyFolders::protect);
  for (const PathSafety::UnsafeFolder& above : unsafe) {
    look.problem(above.folder,
                 "is not used: it lies under " + above.description +
                     ", so another user could put a folder of theirs in its place" +
                     (above.fix.empty() ? "" : ". " + above.fix),
                 systemError(EPERM));
  }
}

// The folder itself, not a link there, unless the link is ours: none, the
// problem said, for another user's link; an invalid descriptor with errno set
// when it cannot be opened.
std::optional<FileDescriptor> openWithoutOthersLinks(const Look& look) {
  const std::filesystem::path& folder = look.folder();
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int error = errno;
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    errno = error;
    return fd;
  }
  if (link.st_uid != ::geteuid()) {
    look.problem(folder, "is a symbolic link of " + ownerText(link.st_uid) + " and is not followed",
                 systemError(EPERM));
    return std::nullopt;
  }
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the open folder is ours and not shared on purpose.
bool isOurOwn(int fd, const struct stat& status, const Look& look) {
  if (status.st_uid != ::geteuid()) {
    look.problem(look.folder(), "belongs to " + ownerText(status.st_uid) + " and is not used", systemError(EPERM));
    return false;
  }
  if ((status.st_mode & 07777) != privateMode && (status.st_mode & S_ISVTX) != 0 &&
      PathSafety::writableByOthers(PathSafety::Looked::onDescriptor(status, fd))) {
    look.problem(look.folder(), "is shared with other users and is not used", systemError(EPERM));
    return false;
  }
  return true;
}

// Ours, and 0700 once this returns; a shared folder only when others could
// write it.
void makeOurOwnPrivate(int fd, Contents contents, const Look& look) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) look.problem(look.folder(), "cannot be opened", errno);
  isOurOwn(fd, status, look);
  // Also gives back the owner's bits that a umask took from a folder just made.
  if ((status.st_mode & 07777) == privateMode) return;
  // The user's own folder that other programs use too (~/.config/autostart at
  // 0755) is theirs to set: safe as it is, it is left so. One that makeMissing
  // made is 0700 already.
  if (contents == Contents::shared && !PathSafety::writableByOthers(PathSafety::Looked::onDescriptor(status, fd))) {
    return;
  }
  const int changed = ::fchmod(fd, privateMode) == 0 ? 0 : errno;
  // A file system that keeps no modes (vfat mounted with dmask=000) may say yes
  // and leave the folder as open as it was.
  if (::fstat(fd, &status) != 0) look.problem(look.folder(), "cannot be opened", errno);
  if (PathSafety::writableByOthers(PathSafety::Looked::onDescriptor(status, fd))) {
    look.problem(look.folder(),
                 "keeps no modes: set to 0700, it still reads as " + PathSafety::modeText(status.st_mode) +
                     ", which other users can write to, so nothing of ours can be kept there",
                 systemError(changed != 0 ? changed : EPERM));
  }
}

// Everything in the folder `fd` (named `folder`), and in the folders of ours in
// it down to `depth` levels, belongs to us or root, each file as the rule of
// our files asks.
void lookThrough(int fd, const std::filesystem::path& folder, int depth, const Look& look) {
  FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  DirectoryOwner listing(copy ? ::fdopendir(copy.get()) : nullptr);
  if (!listing) return look.problem(folder, "cannot be read", errno);
  copy.release();
  ::rewinddir(listing.get());
  // In the order of their names, so that a launch names what it finds as the
  // launch before it did.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return look.problem(folder, "cannot be read", errno);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      look.problem(folder / name, "cannot be read", errno);
      continue;
    }
    // Removed while we looked (a temporary copy of another writer's).
    if (status.st_nlink == 0) continue;
    // A file is held to the rule of the files we read, as its kind when the
    // caller named it; anything else to its owner.
    std::optional<std::string> why;
    if (S_ISREG(status.st_mode)) {
      why = PrivateFile::whyNotOurs(PathSafety::Looked::in(status, fd, name), look.kindNamed(name));
    } else if (!PathSafety::isOursOrRoots(status.st_uid)) {
      why = "belongs to " + ownerText(status.st_uid);
    }
    if (why) {
      look.problem(folder / name, "is not used: " + lineSafe((folder / name).string()) + " in it " + *why,
                   systemError(EPERM));
      continue;
    }
    if (!S_ISDIR(status.st_mode) || depth == 0) continue;
    FileDescriptor inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      if (errno != ENOENT) look.problem(folder / name, "cannot be read", errno);
      continue;
    }
    lookThrough(inner.get(), folder / name, depth - 1, look);
  }
}

FileDescriptor take(FileDescriptor fd, Contents contents, const Look& look) {
  makeOurOwnPrivate(fd.get(), contents, look);
  if (contents == Contents::ours) lookThrough(fd.get(), look.folder(), nestedFolderDepth, look);
  return fd;
}

}  // namespace

FileDescriptor make(const std::filesystem::path& folder, std::string_view role,
                    std::span<const PrivateFile::Kind> kinds, Contents contents) {
  const Look look(folder, role, kinds, nullptr);
  reportUnsafeFoldersAbove(look);
  try {
    makeMissing(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    look.problem(folder, "cannot be created: " + error.code().message(), error.code());
  }
  std::optional<FileDescriptor> fd = openWithoutOthersLinks(look);
  if (!*fd) look.problem(folder, "cannot be opened", errno);
  return take(std::move(*fd), contents, look);
}

std::optional<FileDescriptor> openIfPresent(const std::filesystem::path& folder, std::string_view role,
                                            std::span<const PrivateFile::Kind> kinds, Contents contents) {
  const Look look(folder, role, kinds, nullptr);
  reportUnsafeFoldersAbove(look);
  std::optional<FileDescriptor> fd = openWithoutOthersLinks(look);
  if (!*fd) {
    if (errno == ENOENT) return std::nullopt;
    look.problem(folder, "cannot be opened", errno);
  }
  return take(std::move(*fd), contents, look);
}

void check(const std::filesystem::path& folder, std::string_view role, std::span<const PrivateFile::Kind> kinds,
           FileProblems& found) {
  const Look look(folder, role, kinds, &found);
  reportUnsafeFoldersAbove(look);
  std::optional<FileDescriptor> fd = openWithoutOthersLinks(look);
  // One that cannot be opened is no refusal: make() or openIfPresent() say
  // what the system said, as they make or open it.
  if (!fd || !*fd) return;
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return look.problem(folder, "cannot be opened", errno);
  if (isOurOwn(fd->get(), status, look)) lookThrough(fd->get(), folder, nestedFolderDepth, look);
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
