#include "Base/Support/PathSafety.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/LineSafeText.hpp"

namespace vemora::PathSafety {

namespace {

// Enough for any entry of the user and group databases we have met; a larger
// one is retried with more, up to the last.
constexpr std::size_t kFirstDatabaseBuffer = 16 * 1024;
constexpr std::size_t kLastDatabaseBuffer = 1024 * 1024;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// How long what the databases said of the user's primary group holds: longer
// than a launch's look through its folders, short enough that a member added
// to the group counts soon after.
constexpr std::chrono::seconds kPrimaryGroupKept{10};

std::string cannotBeChecked(const std::filesystem::path& path, int error) {
  return lineSafe(path.string()) +
         ", which cannot be checked: " + std::error_code(error, std::generic_category()).message();
}

// One of the reentrant database look-ups, retried with a larger buffer while it
// says the buffer is too small; whether it found an entry.
template <class Lookup>
bool lookedUp(Lookup lookup) {
  for (std::size_t size = kFirstDatabaseBuffer; size <= kLastDatabaseBuffer; size *= 2) {
    std::vector<char> buffer(size);
    bool found = false;
    const int error = lookup(buffer, found);
    if (error == ERANGE) continue;
    return error == 0 && found;
  }
  return false;
}

// Whether the password database holds a user other than `uid` whose primary
// group is `group`, or cannot say. Its enumeration is one stream per process.
bool othersHaveAsPrimaryGroup(gid_t group, uid_t uid) {
  static std::mutex enumeration;
  return withLock(enumeration, [&] {
    ::setpwent();
    std::vector<char> buffer(kLastDatabaseBuffer);
    bool others = false;
    for (;;) {
      passwd entry{};
      passwd* next = nullptr;
      const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &next);
      if (error == ENOENT) break;
      if (error != 0 || next == nullptr || (entry.pw_gid == group && entry.pw_uid != uid)) {
        others = true;
        break;
      }
    }
    ::endpwent();
    return others;
  });
}

// What the user and group databases say of a user's primary group.
struct PrimaryGroup {
  gid_t group = 0;
  // No one else is in it: no other member listed in the group database, and
  // no other user whose primary group it is.
  bool oursAlone = false;
};

// `uid`'s primary group as the databases have it now; none when the user is
// not found.
std::optional<PrimaryGroup> primaryGroupOf(uid_t uid) {
  passwd user{};
  std::string userName;
  const bool userFound = lookedUp([&](std::vector<char>& buffer, bool& found) {
    passwd* result = nullptr;
    const int error = ::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &result);
    found = result != nullptr;
    if (found) userName = user.pw_name;
    return error;
  });
  if (!userFound) return std::nullopt;
  const gid_t group = user.pw_gid;
  bool onlyUs = true;
  const bool groupFound = lookedUp([&](std::vector<char>& buffer, bool& found) {
    struct group entry {};
    struct group* result = nullptr;
    const int error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &result);
    found = result != nullptr;
    for (char** member = found ? entry.gr_mem : nullptr; member != nullptr && *member != nullptr; ++member) {
      if (userName != *member) onlyUs = false;
    }
    return error;
  });
  return PrimaryGroup{group, groupFound && onlyUs && !othersHaveAsPrimaryGroup(group, uid)};
}

// The same, as it was looked up at most kPrimaryGroupKept ago: a launch's look
// through a folder asks it of every file there that its group may write, and
// each answer reads the whole password database.
std::optional<PrimaryGroup> rememberedPrimaryGroupOf(uid_t uid) {
  struct Remembered {
    uid_t uid = 0;
    std::optional<PrimaryGroup> group;
    std::chrono::steady_clock::time_point at;
  };
  static std::mutex mutex;
  static std::optional<Remembered> remembered;
  const auto now = std::chrono::steady_clock::now();
  std::optional<Remembered> last = withLock(mutex, [&] { return remembered; });
  if (last && last->uid == uid && now - last->at < kPrimaryGroupKept) return last->group;
  Remembered fresh{uid, primaryGroupOf(uid), now};
  withLock(mutex, [&] { remembered = fresh; });
  return fresh.group;
}

// Whether an access ACL stands behind the mode, or that cannot be told.
bool hasAccessAcl(const Looked& looked) {
  constexpr const char* kAccessAcl = "system.posix_acl_access";
  const ssize_t size = looked.followsLink ? ::getxattr(looked.path.c_str(), kAccessAcl, nullptr, 0)
                                          : ::lgetxattr(looked.path.c_str(), kAccessAcl, nullptr, 0);
  return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// A path as a word the shell reads as itself.
std::string shellWord(const std::filesystem::path& path) {
  const std::string text = lineSafe(path.string());
  const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The file system at `folder` when it is one that keeps no modes of its own:
// its modes come from the mount's options, and a chmod says yes and changes
// nothing. None for any other; where a driver may or may not keep them (a FUSE
// file system), the chmod is still worth a try.
std::optional<std::string_view> modelessFileSystemOf(const std::filesystem::path& folder) {
  constexpr struct {
    unsigned long type;
    std::string_view name;
  } modeless[] = {{MSDOS_SUPER_MAGIC, "FAT"}, {EXFAT_SUPER_MAGIC, "exFAT"}};
  struct statfs fileSystem {};
  if (::statfs(folder.c_str(), &fileSystem) != 0) return std::nullopt;
  for (const auto& each : modeless) {
    if (static_cast<unsigned long>(fileSystem.f_type) == each.type) return each.name;
  }
  return std::nullopt;
}

// What can be done about a folder that others can write, by whom it can.
std::string fixFor(const std::filesystem::path& folder, const struct stat& status) {
  if (std::optional<std::string_view> fileSystem = modelessFileSystemOf(folder)) {
    return lineSafe(folder.string()) + " lies on a file system that keeps no modes (" + std::string(*fileSystem) +
           "), so no chmod changes that: keep the folder on another file system, or mount this one with umask=077.";
  }
  if (status.st_uid == ::geteuid()) return "Run chmod go-w " + shellWord(folder) + ".";
  if (status.st_uid == 0) return "Only root, its owner, can run chmod go-w " + shellWord(folder) + ".";
  return {};
}

// `folder` and the folders above it, each once over all calls with the same
// `seen`, from `folder` up; each one unsafe added to `found`.
void unsafeFrom(std::filesystem::path folder, StickyFolders sticky, std::vector<std::filesystem::path>& seen,
                std::vector<UnsafeFolder>& found) {
  for (;; folder = folder.parent_path()) {
    // Those above were looked at with it.
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) return;
    seen.push_back(folder);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      found.push_back({folder, cannotBeChecked(folder, errno), {}});
    } else if (std::optional<std::string> why = whoElseCanChange(Looked::at(status, folder), sticky)) {
      found.push_back({folder, lineSafe(folder.string()) + ", which " + *why, fixFor(folder, status)});
    }
    if (folder == folder.parent_path()) return;
  }
}

}  // namespace

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool isOursOrRoots(uid_t owner) { return owner == ::geteuid() || owner == 0; }

Looked Looked::at(const struct stat& status, const std::filesystem::path& path) {
  return {status, path.string(), true};
}

Looked Looked::onDescriptor(const struct stat& status, int fd) {
  return {status, "/proc/self/fd/" + std::to_string(fd), true};
}

Looked Looked::in(const struct stat& status, int folder, const std::string& name) {
  return {status, "/proc/self/fd/" + std::to_string(folder) + "/" + name, false};
}

bool groupIsOursAlone(const Looked& looked) {
  const std::optional<PrimaryGroup> primary = rememberedPrimaryGroupOf(::geteuid());
  return primary && primary->group == looked.status.st_gid && primary->oursAlone && !hasAccessAcl(looked);
}

bool writableByOthers(const Looked& looked) {
  const mode_t mode = looked.status.st_mode;
  return (mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && !groupIsOursAlone(looked));
}

bool readableByOthers(const Looked& looked) {
  const mode_t mode = looked.status.st_mode;
  return (mode & S_IROTH) != 0 || ((mode & S_IRGRP) != 0 && !groupIsOursAlone(looked));
}

std::optional<std::string> whoElseCanChange(const Looked& looked, StickyFolders sticky) {
  const struct stat& status = looked.status;
  if (!isOursOrRoots(status.st_uid)) return "belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  if (!writableByOthers(looked)) return std::nullopt;
  const bool isSticky = (status.st_mode & S_ISVTX) != 0;
  if (sticky == StickyFolders::protect && isSticky) return std::nullopt;
  // Where the sticky bit would have saved it, say that it is missing.
  return "other users can write to (mode " + modeText(status.st_mode) + ")" +
         (sticky == StickyFolders::protect ? " without the sticky bit" : "");
}

std::vector<UnsafeFolder> unsafeFoldersAbove(const std::filesystem::path& path, StickyFolders sticky) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {{path, cannotBeChecked(path, error.value()), {}}};
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();

  // Each part of the path as written, and the real folders it leads to: a link
  // on the way is a name another user could point elsewhere when it is theirs,
  // and the folders above its target are on the way too.
  std::vector<std::filesystem::path> seen;
  std::vector<UnsafeFolder> found;
  for (std::filesystem::path part = absolute;; part = part.parent_path()) {
    struct stat entry {};
    if (::lstat(part.c_str(), &entry) == 0) {
      if (part != absolute && S_ISLNK(entry.st_mode) && !isOursOrRoots(entry.st_uid)) {
        found.push_back(
            {part,
             lineSafe(part.string()) + ", a symbolic link of another user (uid " + std::to_string(entry.st_uid) + ")",
             {}});
      } else {
        std::filesystem::path real = std::filesystem::canonical(part, error);
        if (!error) {
          // The path itself is the caller's to judge, a link there too; what
          // lies above it, or above the folder it leads to, is judged here.
          if (part == absolute) real = real.parent_path();
          unsafeFrom(real, sticky, seen, found);
        }
      }
    } else if (errno != ENOENT && errno != ENOTDIR && part != absolute) {
      // The path itself is not above itself: the caller's own use of it says
      // what is wrong there.
      found.push_back({part, cannotBeChecked(part, errno), {}});
    }
    if (part == part.parent_path()) return found;
  }
}

std::optional<std::string> firstUnsafeFolderAbove(const std::filesystem::path& path, StickyFolders sticky) {
  std::vector<UnsafeFolder> found = unsafeFoldersAbove(path, sticky);
  if (found.empty()) return std::nullopt;
  return found.front().description;
}

FolderOnTheWay openFolderOf(const std::filesystem::path& path, StickyFolders sticky) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {{}, cannotBeChecked(path, error.value())};
  // The folders walked from "/", each open: ".." goes back to the one before,
  // as the kernel goes back from where a link led.
  struct Walked {
    FileDescriptor folder;
    std::filesystem::path named;
  };
  std::vector<Walked> walked;
  auto enter = [&](FileDescriptor folder, std::filesystem::path named) -> std::optional<std::string> {
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0) return cannotBeChecked(named, errno);
    if (std::optional<std::string> why = whoElseCanChange(Looked::onDescriptor(status, folder.get()), sticky)) {
      return lineSafe(named.string()) + ", which " + *why;
    }
    walked.push_back({std::move(folder), std::move(named)});
    return std::nullopt;
  };
  auto fromRoot = [&]() -> std::optional<std::string> {
    walked.clear();
    return enter(FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/");
  };
  if (std::optional<std::string> refused = fromRoot()) return {{}, refused};

  std::deque<std::string> pending;
  for (const std::filesystem::path& part : absolute.parent_path().relative_path()) pending.push_back(part.string());
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    const int above = walked.back().folder.get();
    std::filesystem::path named = walked.back().named / part;
    FileDescriptor next(::openat(above, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int opened = errno;
      struct stat entry {};
      if (::fstatat(above, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        if (!isOursOrRoots(entry.st_uid)) {
          return {{},
                  lineSafe(named.string()) + ", a symbolic link of another user (uid " + std::to_string(entry.st_uid) +
                      ")"};
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlinkat(above, part.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size() || ++links > kMostLinks) {
          return {{}, cannotBeChecked(named, length < 0 ? errno : ELOOP)};
        }
        const std::filesystem::path leadsTo(std::string(target.data(), static_cast<std::size_t>(length)));
        std::vector<std::string> parts;
        for (const std::filesystem::path& each : leadsTo.relative_path()) parts.push_back(each.string());
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (leadsTo.is_absolute()) {
          if (std::optional<std::string> refused = fromRoot()) return {{}, refused};
        }
        continue;
      }
      if (opened == ENOENT) return {};
      errno = opened;
    }
    if (std::optional<std::string> refused = enter(std::move(next), std::move(named))) return {{}, refused};
  }
  return {std::move(walked.back().folder), std::nullopt};
}

}  // namespace vemora::PathSafety
