/*
 * Opens paths as regular files without blocking, and reads them up to a limit. open and openAt add
 * O_NONBLOCK, O_CLOEXEC and O_NOCTTY, then pass the descriptor to opened. opened turns a missing
 * path into no value and other failures into RegularFileError, and refuses anything fstat does not
 * report as a regular file. readWhole chains open, a size check, the caller's predicate and read,
 * and turns any filesystem_error into no value. read grows its buffer in 64 KiB chunks and retries
 * on EINTR.
 */
#include "Base/Support/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "Base/Support/LineSafeText.hpp"

namespace vemora {

namespace {

// One plain sentence for the user, not the library's "filesystem error: …
// [path]": the caller's line carries it as it is.
RegularFileError failure(const std::filesystem::path& path, const std::string& why, int error = errno) {
  // The default `error` is errno as it stands at the call, so callers must call this before
  // anything else can change errno.
  return {"the file " + lineSafe(path.string()) + " " + why, path, std::error_code(error, std::generic_category())};
}

RegularFileError systemError(const std::string& action, const std::filesystem::path& path, int error = errno) {
  return failure(path, action + ": " + std::error_code(error, std::generic_category()).message(), error);
}

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something else";
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; opened then
  // refuses it.
  return opened(FileDescriptor(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode)), path, flags);
}

std::optional<RegularFile> RegularFile::openAt(int folder, const std::filesystem::path& path, int flags, mode_t mode) {
  // Only the last component is opened relative to `folder`; the full path is kept for messages.
  const std::string name = path.filename().string();
  return opened(FileDescriptor(::openat(folder, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode)), path,
                flags);
}

std::optional<RegularFile> RegularFile::opened(FileDescriptor fd, const std::filesystem::path& path, int flags) {
  if (!fd) {
    // ENOENT is not an error here: a missing path gives no value.
    if (errno == ENOENT) return std::nullopt;
    // With O_NOFOLLOW, a symbolic link as the last component fails with ELOOP; that is reported as
    // a refused link rather than as a system error.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      throw failure(path, "is not used: it is " + kindOf(S_IFLNK) + ", not a regular file", ELOOP);
    }
    throw systemError("cannot be opened", path);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw systemError("cannot be looked at", path);
  // A folder is reported with EISDIR; every other kind with EINVAL.
  if (!S_ISREG(status.st_mode)) {
    throw failure(path, "is not used: it is " + kindOf(status.st_mode) + ", not a regular file",
                  S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  return RegularFile(std::move(fd), path, status);
}

std::optional<Bytes> RegularFile::readWhole(const std::filesystem::path& path, std::size_t limit) {
  return readWhole(path, limit, [](const struct stat&) { return true; });
}

std::optional<Bytes> RegularFile::readWhole(const std::filesystem::path& path, std::size_t limit,
                                            const std::function<bool(const struct stat& status)>& wanted) {
  try {
    auto file = open(path, O_RDONLY);
    // The size fstat reported is checked before any byte is read, so an oversized file costs no
    // reading.
    if (!file || static_cast<std::uintmax_t>(file->status().st_size) > limit || !wanted(file->status())) {
      return std::nullopt;
    }
    // One byte beyond the limit tells a file that grew since fstat apart.
    Bytes content = file->read(limit + 1);
    // For example, with limit 100 and a file that grew to 150 bytes, read(101) returns 101 bytes
    // and the file is refused.
    if (content.size() > limit) return std::nullopt;
    return content;
  } catch (const std::filesystem::filesystem_error&) {
    // RegularFileError derives from filesystem_error, so failures to open or read end here as no
    // value.
    return std::nullopt;
  }
}

RegularFile::RegularFile(FileDescriptor fd, std::filesystem::path path, const struct stat& status)
    : fd_(std::move(fd)), path_(std::move(path)), status_(status) {}

Bytes RegularFile::read(std::size_t limit) {
  // Grown as the bytes arrive rather than allocated at the limit: most files are
  // far smaller than what callers allow.
  constexpr std::size_t kChunk = 64 * 1024;
  Bytes content;
  while (content.size() < limit) {
    std::size_t filled = content.size();
    // With limit 200000, the chunks are 65536, 65536, 65536 and then 3392.
    std::size_t chunk = std::min(limit - filled, kChunk);
    content.resize(filled + chunk);
    ssize_t count = ::read(fd_.get(), content.data() + filled, chunk);
    // errno is saved before the resize, which may change it.
    int error = errno;
    // This shrinks back to the bytes actually read; a failed read adds none.
    content.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count < 0) {
      if (error == EINTR) continue;
      throw systemError("cannot be read", path_, error);
    }
    // A zero count is the end of the file, which is the only way fewer than `limit` bytes come
    // back.
    if (count == 0) break;
  }
  return content;
}

}  // namespace vemora
