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

std::error_code systemCode(int error) { return {error, std::generic_category()}; }

// Said of the file itself, never of the temporary copy the failure met.
PrivateFileError unwritten(const std::filesystem::path& file, int error = errno) {
  return {"the file " + lineSafe(file.string()) + " cannot be written: " + systemCode(error).message(), file,
          systemCode(error)};
}

// Temporary copies are named "." + the file's name + "." + six letters or
// digits drawn at random.
std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr int kTemporaryNameAttempts = 100;

std::string randomSuffix() {
  constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) {
    suffix += characters[::arc4random_uniform(static_cast<std::uint32_t>(characters.size()))];
  }
  return suffix;
}

// The folder that holds `file`, open.
FileDescriptor folderOf(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw unwritten(file);
  return fd;
}

// A temporary file in an open folder, removed when it goes out of scope,
// whatever happened.
class TemporaryFile {
 public:
  TemporaryFile(int folder, const std::filesystem::path& beside) : folder_(folder) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd_; ++attempt) {
      name_ = temporaryPrefix(beside) + randomSuffix();
      fd_.reset(
          ::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
      if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) {
      const int error = errno;
      name_.clear();
      throw unwritten(beside, error);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  const std::string& name() const { return name_; }
  FileDescriptor& descriptor() { return fd_; }

 private:
  int folder_;
  std::string name_;
  FileDescriptor fd_;
};

void writeAll(int fd, std::span<const std::uint8_t> content, const std::filesystem::path& file) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw unwritten(file);
    }
    content = content.subspan(static_cast<std::size_t>(written));
  }
}

// What a refusal calls the file.
std::string holdingOf(const Kind& kind, const std::filesystem::path& file) {
  return kind.holds.empty() ? "the file " + lineSafe(file.filename().string()) : std::string(kind.holds);
}

// Leaves the temporary copy of `file` complete, synced, closed and private as
// `kind` asks: a file system that keeps no modes may say yes to the mode and
// leave the file open to all, so the mode is read back before a byte is written.
void fill(TemporaryFile& temporary, std::span<const std::uint8_t> content, const std::filesystem::path& file,
          const Kind& kind) {
  FileDescriptor& fd = temporary.descriptor();
  // Created 0600 already; this also undoes a umask that took the owner's bits.
  struct stat status {};
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ::fstat(fd.get(), &status) != 0) throw unwritten(file);
  const PathSafety::Looked looked = PathSafety::Looked::onDescriptor(status, fd.get());
  if (PathSafety::writableByOthers(looked) ||
      (kind.exposure == Exposure::secret && PathSafety::readableByOthers(looked))) {
    throw PrivateFileError("the folder " + lineSafe(file.parent_path().string()) +
                               " keeps no file modes: a file set to 0600 there reads back as " +
                               PathSafety::modeText(status.st_mode) + ", so " + holdingOf(kind, file) +
                               " cannot be kept there",
                           file, systemCode(EPERM));
  }
  writeAll(fd.get(), content, file);
  if (::fsync(fd.get()) != 0 || fd.close() != 0) throw unwritten(file);
}

void syncFolder(int folder, const std::filesystem::path& file) {
  if (::fsync(folder) != 0) throw unwritten(file);
}

}  // namespace

bool Kind::matches(std::string_view fileName) const {
  if (!name.starts_with('*')) return fileName == name;
  const std::string_view ending = name.substr(1);
  return fileName.size() > ending.size() && fileName.ends_with(ending);
}

std::optional<std::string> whyNotOurs(const PathSafety::Looked& looked, const Kind& kind) {
  const struct stat& status = looked.status;
  auto advised = [](std::string why, std::string_view advice) -> std::optional<std::string> {
    if (!advice.empty()) why += ". " + std::string(advice);
    return why;
  };
  const std::string mode = " (mode " + PathSafety::modeText(status.st_mode) + ")";
  if (!PathSafety::isOursOrRoots(status.st_uid)) {
    return advised("belongs to another user (uid " + std::to_string(status.st_uid) + ")", kind.writtenAdvice);
  }
  if (status.st_nlink != 1) {
    return advised("has " + std::to_string(status.st_nlink) + " names",
                   kind.secondNameAdvice.empty() ? kind.writtenAdvice : kind.secondNameAdvice);
  }
  const bool readable = kind.exposure == Exposure::secret && PathSafety::readableByOthers(looked);
  if (PathSafety::writableByOthers(looked)) {
    // Whoever could read it may hold a copy, and whoever could write it may
    // have put their own in: both are said, and removing it is the fix.
    return advised(std::string(readable ? "can be read and written" : "can be written") + " by other users" + mode,
                   kind.writtenAdvice);
  }
  if (readable) return advised("can be read by other users" + mode, kind.readAdvice);
  return std::nullopt;
}

std::optional<Bytes> read(int folder, const std::filesystem::path& file, std::size_t limit, const Kind& kind) {
  auto opened = RegularFile::openAt(folder, file, O_RDONLY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  // Looked at on the descriptor that is read, so that nothing can be swapped in
  // between.
  if (std::optional<std::string> why =
          whyNotOurs(PathSafety::Looked::onDescriptor(opened->status(), opened->descriptor()), kind)) {
    throw PrivateFileError("the file " + lineSafe(file.string()) + " is not read: it " + *why, file, systemCode(EPERM));
  }
  return opened->read(limit);
}

bool createOnce(const std::filesystem::path& file, std::span<const std::uint8_t> content, const Kind& kind) {
  const FileDescriptor folder = folderOf(file);
  const std::string name = file.filename().string();
  {
    TemporaryFile temporary(folder.get(), file);
    fill(temporary, content, file, kind);
    // Unlike a plain rename, this refuses to replace a file that appeared
    // meanwhile. Only where the file system cannot (EINVAL) is the file linked
    // in instead, and has two names until the temporary one is removed.
    int moved = ::renameat2(folder.get(), temporary.name().c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL)
      moved = ::linkat(folder.get(), temporary.name().c_str(), folder.get(), name.c_str(), 0);
    if (moved != 0) {
      if (errno == EEXIST) return false;
      throw unwritten(file);
    }
  }
  syncFolder(folder.get(), file);
  return true;
}

void removeLeftovers(const std::filesystem::path& file) {
  const std::string prefix = temporaryPrefix(file);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    bool temporary = name.size() == prefix.size() + kTemporarySuffixLength && name.starts_with(prefix) &&
                     std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                 [](unsigned char c) { return std::isalnum(c) != 0; });
    if (temporary && entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void replace(const std::filesystem::path& file, std::span<const std::uint8_t> content, const Kind& kind) {
  replaceIn(folderOf(file).get(), file, content, kind);
}

void replaceIn(int folder, const std::filesystem::path& file, std::span<const std::uint8_t> content, const Kind& kind) {
  {
    TemporaryFile temporary(folder, file);
    fill(temporary, content, file, kind);
    if (::renameat(folder, temporary.name().c_str(), folder, file.filename().c_str()) != 0) throw unwritten(file);
  }
  syncFolder(folder, file);
}

}  // namespace vemora::PrivateFile
