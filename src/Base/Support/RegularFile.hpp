#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Base/Bytes.hpp"
#include "Base/Support/FileDescriptor.hpp"

namespace vemora {

// A file that RegularFile could not open or read, with one plain sentence as its
// description ("the file /x is not used: it is a FIFO, not a regular file"), not
// the library's "filesystem error: … [/x]": the lines that carry it stay plain.
class RegularFileError : public std::filesystem::filesystem_error {
 public:
  RegularFileError(std::string message, const std::filesystem::path& path, std::error_code code)
      : filesystem_error(message, path, code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A regular file, opened without waiting. A path that another program or the user
// names (a desktop entry's icon, a favourites list, a player's cover art, the
// event recording, our own state files) may lead to a FIFO, whose plain open
// waits for the other end for ever, or to a device: the path is opened
// non-blocking, and anything but a regular file is refused before a byte is read
// or written. File-system failures throw RegularFileError carrying the system's
// error code.
class RegularFile {
 public:
  // Opens `path` with `flags` (the access mode and what the caller needs of
  // O_CREAT, O_TRUNC, O_APPEND, O_NOFOLLOW; non-blocking, close-on-exec and
  // no-controlling-terminal are always added) and, for a new file, `mode`. Nothing
  // when the path does not exist.
  static std::optional<RegularFile> open(const std::filesystem::path& path, int flags, mode_t mode = 0600);
  // The same for the last part of `path` in the open folder `folder`, the
  // folder that was checked; `path` names the file in errors.
  static std::optional<RegularFile> openAt(int folder, const std::filesystem::path& path, int flags,
                                           mode_t mode = 0600);

  // The whole file when it is a regular file of at most `limit` bytes; nothing
  // when it is missing, anything else, larger, or cannot be read. For files that
  // come from outside, whose absence or damage is no error of ours.
  static std::optional<Bytes> readWhole(const std::filesystem::path& path, std::size_t limit);
  // The same, read only when `wanted` says so from the status of the file as
  // it was opened; nothing when it does not.
  static std::optional<Bytes> readWhole(const std::filesystem::path& path, std::size_t limit,
                                        const std::function<bool(const struct stat& status)>& wanted);

  int descriptor() const { return fd_.get(); }
  // What fstat said when the file was opened.
  const struct stat& status() const { return status_; }

  // Up to `limit` bytes from the current position: fewer only at the end of the
  // file. Reading stops at the limit, so a huge file costs nothing.
  Bytes read(std::size_t limit);

 private:
  RegularFile(FileDescriptor fd, std::filesystem::path path, const struct stat& status);
  // What open() and openAt() make of the descriptor they opened (or their failure).
  static std::optional<RegularFile> opened(FileDescriptor fd, const std::filesystem::path& path, int flags);

  FileDescriptor fd_;
  std::filesystem::path path_;
  struct stat status_;
};

}  // namespace vemora
