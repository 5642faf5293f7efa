#include "Base/Support/PrivateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "Base/Support/FileDescriptor.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"
#include "Base/Support/RegularFile.hpp"

namespace vemora::PrivateFile {

namespace {

std::filesystem::filesystem_error systemError(const std::string& action, const std::filesystem::path& path,
                                              int error = errno) {
  return {action, path, std::error_code(error, std::generic_category())};
}

// Temporary copies are named "." + the file's name + "." + six characters that
// mkostemp chooses.
std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }
constexpr std::string_view kTemporarySuffixPattern = "XXXXXX";

// A temporary file that is removed when it goes out of scope, whatever happened.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& beside)
      : pathText_((beside.parent_path() / (temporaryPrefix(beside) + std::string(kTemporarySuffixPattern))).string()),
        fd_(::mkostemp(pathText_.data(), O_CLOEXEC)) {
    if (fd_.get() < 0) throw systemError("Could not create a temporary file", beside.parent_path());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { ::unlink(pathText_.c_str()); }

  std::filesystem::path path() const { return pathText_; }
  FileDescriptor& descriptor() { return fd_; }

 private:
  std::string pathText_;
  FileDescriptor fd_;
};

void writeAll(int fd, std::span<const std::uint8_t> content, const std::filesystem::path& path) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw systemError("Could not write the file", path);
    }
    content = content.subspan(static_cast<std::size_t>(written));
  }
}

// Leaves the temporary file complete, synced, closed and mode 0600.
void fill(TemporaryFile& temporary, std::span<const std::uint8_t> content) {
  FileDescriptor& fd = temporary.descriptor();
  // mkostemp already creates 0600; this also undoes a umask that took the owner's bits.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) throw systemError("Could not set the file mode", temporary.path());
  writeAll(fd.get(), content, temporary.path());
  if (::fsync(fd.get()) != 0) throw systemError("Could not sync the file", temporary.path());
  if (fd.close() != 0) throw systemError("Could not close the file", temporary.path());
}

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw systemError("Could not open the directory", directory);
  if (::fsync(fd.get()) != 0) throw systemError("Could not sync the directory", directory);
}

}  // namespace

std::optional<std::string> whyNotOurs(const struct stat& status, const Kind& kind) {
  std::optional<std::string> why;
  const std::string mode = " (mode " + PathSafety::modeText(status.st_mode) + ")";
  if (!PathSafety::isOursOrRoots(status.st_uid)) {
    why = "belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  } else if (status.st_nlink != 1) {
    why = "has " + std::to_string(status.st_nlink) + " names";
  } else if (kind.exposure == Exposure::secret && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    why = "can be read by other users" + mode;
  } else if (PathSafety::writableByOthers(status)) {
    why = "can be written by other users" + mode;
  }
  if (why && !kind.advice.empty()) *why += ". " + std::string(kind.advice);
  return why;
}

std::optional<Bytes> read(int folder, const std::filesystem::path& file, std::size_t limit, const Kind& kind) {
  auto opened = RegularFile::openAt(folder, file, O_RDONLY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  // Looked at on the descriptor that is read, so that nothing can be swapped in
  // between.
  if (std::optional<std::string> why = whyNotOurs(opened->status(), kind)) {
    throw PrivateFileError("the file " + lineSafe(file.string()) + " is not read: it " + *why, file,
                           std::error_code(EPERM, std::generic_category()));
  }
  return opened->read(limit);
}

bool createOnce(const std::filesystem::path& file, std::span<const std::uint8_t> content) {
  bool created = false;
  {
    TemporaryFile temporary(file);
    fill(temporary, content);
    // Unlike a plain rename, this refuses to replace a file that appeared
    // meanwhile. Only where the file system cannot (EINVAL) is the file linked
    // in instead, and has two names until the temporary one is removed.
    int moved = ::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) moved = ::link(temporary.path().c_str(), file.c_str());
    if (moved == 0) {
      created = true;
    } else if (errno != EEXIST) {
      throw systemError("Could not create the file", file);
    }
  }
  if (created) syncDirectory(file.parent_path());
  return created;
}

void removeLeftovers(const std::filesystem::path& file) {
  const std::string prefix = temporaryPrefix(file);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    bool temporary = name.size() == prefix.size() + kTemporarySuffixPattern.size() && name.starts_with(prefix) &&
                     std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                 [](unsigned char c) { return std::isalnum(c) != 0; });
    if (temporary && entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void replace(const std::filesystem::path& file, std::span<const std::uint8_t> content) {
  {
    TemporaryFile temporary(file);
    fill(temporary, content);
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) throw systemError("Could not replace the file", file);
  }
  syncDirectory(file.parent_path());
}

}  // namespace vemora::PrivateFile
