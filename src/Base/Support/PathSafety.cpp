#include "Base/Support/PathSafety.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "Base/Support/LineSafeText.hpp"

namespace vemora::PathSafety {

namespace {

std::string cannotBeChecked(const std::filesystem::path& path, int error) {
  return lineSafe(path.string()) +
         ", which cannot be checked: " + std::error_code(error, std::generic_category()).message();
}

// `folder` and the folders above it, each once over all calls with the same
// `seen`, from `folder` up.
std::optional<std::string> firstUnsafeFrom(std::filesystem::path folder, StickyFolders sticky,
                                           std::vector<std::filesystem::path>& seen) {
  for (;; folder = folder.parent_path()) {
    for (const std::filesystem::path& each : seen) {
      // Those above were looked at with it.
      if (each == folder) return std::nullopt;
    }
    seen.push_back(folder);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return cannotBeChecked(folder, errno);
    if (std::optional<std::string> why = whoElseCanChange(status, sticky))
      return lineSafe(folder.string()) + ", which " + *why;
    if (folder == folder.parent_path()) return std::nullopt;
  }
}

}  // namespace

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool isOursOrRoots(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool writableByOthers(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::optional<std::string> whoElseCanChange(const struct stat& status, StickyFolders sticky) {
  if (!isOursOrRoots(status.st_uid)) return "belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  if (!writableByOthers(status)) return std::nullopt;
  const bool isSticky = (status.st_mode & S_ISVTX) != 0;
  if (sticky == StickyFolders::protect && isSticky) return std::nullopt;
  // Where the sticky bit would have saved it, say that it is missing.
  return "other users can write to (mode " + modeText(status.st_mode) + ")" +
         (sticky == StickyFolders::protect ? " without the sticky bit" : "");
}

std::optional<std::string> firstUnsafeFolderAbove(const std::filesystem::path& path, StickyFolders sticky) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return cannotBeChecked(path, error.value());
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();

  // Each part of the path as written, and the real folders it leads to: a link
  // on the way is a name another user could point elsewhere when it is theirs,
  // and the folders above its target are on the way too.
  std::vector<std::filesystem::path> seen;
  for (std::filesystem::path part = absolute;; part = part.parent_path()) {
    struct stat entry {};
    if (::lstat(part.c_str(), &entry) == 0) {
      if (part != absolute && S_ISLNK(entry.st_mode) && !isOursOrRoots(entry.st_uid)) {
        return lineSafe(part.string()) + ", a symbolic link of another user (uid " + std::to_string(entry.st_uid) + ")";
      }
      std::filesystem::path real = std::filesystem::canonical(part, error);
      if (!error) {
        // The path itself is the caller's to judge, a link there too; what
        // lies above it, or above the folder it leads to, is judged here.
        if (part == absolute) real = real.parent_path();
        if (std::optional<std::string> found = firstUnsafeFrom(real, sticky, seen)) return found;
      }
    } else if (errno != ENOENT && errno != ENOTDIR && part != absolute) {
      // The path itself is not above itself: the caller's own use of it says
      // what is wrong there.
      return cannotBeChecked(part, errno);
    }
    if (part == part.parent_path()) return std::nullopt;
  }
}

FolderOnTheWay openFolderOf(const std::filesystem::path& path, StickyFolders sticky) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  if (error) return {{}, cannotBeChecked(path, error.value())};
  std::filesystem::path walked = absolute.root_path();
  FileDescriptor folder(::open(walked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto refusal = [&]() -> std::optional<std::string> {
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0) return cannotBeChecked(walked, errno);
    if (std::optional<std::string> why = whoElseCanChange(status, sticky)) {
      return lineSafe(walked.string()) + ", which " + *why;
    }
    return std::nullopt;
  };
  if (std::optional<std::string> refused = refusal()) return {{}, refused};
  for (const std::filesystem::path& part : absolute.parent_path().relative_path()) {
    walked /= part;
    FileDescriptor next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int opened = errno;
      struct stat entry {};
      if (::fstatat(folder.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        return {{}, lineSafe(walked.string()) + ", a symbolic link, which is not followed"};
      }
      if (opened == ENOENT) return {};
      errno = opened;
    }
    folder = std::move(next);
    if (std::optional<std::string> refused = refusal()) return {{}, refused};
  }
  return {std::move(folder), std::nullopt};
}

}  // namespace vemora::PathSafety
