#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"

namespace vemora {

namespace {

// Every key the phone types is recorded: only we may read the recording, or
// enter the folders made for it.
constexpr mode_t kRecordingMode = 0600;
constexpr mode_t kFolderMode = 0700;

void refuse(const std::filesystem::path& path, const std::string& reason) {
  printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::error,
            "The event recording " + lineSafe(path.string()) + " " + reason + " and is not written.");
}

// Why the recording is not written, as refuse() words it; the folders it names
// are shown escaped, as every outside name is.
class Unwritten : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string systemText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The folder on the way that could not be opened, for errno's reason.
Unwritten unopenable(const std::filesystem::path& folder) {
  return Unwritten("lies in " + lineSafe(folder.string()) + ", which cannot be opened (" + systemText(errno) + "),");
}

// What lies at the recording's name, when it is not a file we may replace.
std::optional<std::string> whyNotReplaced(const struct stat& status) {
  const std::string others = " of another user (uid " + std::to_string(status.st_uid) + ")";
  if (S_ISLNK(status.st_mode)) return "is a symbolic link" + (status.st_uid == ::geteuid() ? "" : others);
  // A FIFO could wait for a reader, a device be fed.
  if (S_ISFIFO(status.st_mode)) return "is a FIFO";
  if (S_ISDIR(status.st_mode)) return "is a folder";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  if (status.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  // Another name might be any file of ours.
  if (status.st_nlink != 1) return "is one of " + std::to_string(status.st_nlink) + " names of a file";
  return std::nullopt;
}

// The folder the recording goes in, open. Its missing folders are made one at a
// time, each through the descriptor of the folder above it, and each is looked
// at once open, not followed if a link: in a shared folder (/tmp) another user
// may take a missing name first, and a folder of theirs is then refused rather
// than entered.
FileDescriptor openFolder(const std::filesystem::path& path) {
  const std::filesystem::path folderPath = std::filesystem::absolute(path).parent_path();
  std::vector<std::filesystem::path> missing;
  std::filesystem::path existing = folderPath;
  for (struct stat status{}; ::stat(existing.c_str(), &status) != 0; existing = existing.parent_path()) {
    if (errno != ENOENT || existing == existing.parent_path()) {
      throw unopenable(existing);
    }
    missing.push_back(existing);
  }
  FileDescriptor folder(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw unopenable(existing);
  for (auto each = missing.rbegin(); each != missing.rend(); ++each) {
    const std::string name = each->filename().string();
    const bool made = ::mkdirat(folder.get(), name.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) {
      throw Unwritten("lies in " + lineSafe(each->string()) + ", which cannot be created (" + systemText(errno) + "),");
    }
    FileDescriptor inner(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      if (errno == ELOOP || errno == ENOTDIR)
        throw Unwritten("lies in " + lineSafe(each->string()) + ", which is not a folder,");
      throw unopenable(*each);
    }
    struct stat status {};
    if (::fstat(inner.get(), &status) != 0) {
      throw unopenable(*each);
    }
    if (std::optional<std::string> why = PathSafety::whoElseCanChange(
            PathSafety::Looked::onDescriptor(status, inner.get()), PathSafety::StickyFolders::protect)) {
      throw Unwritten("lies under " + lineSafe(each->string()) + ", which " + *why + ",");
    }
    // The umask may have taken the owner's bits.
    if (made) ::fchmod(inner.get(), kFolderMode);
    folder = std::move(inner);
  }
  return folder;
}

// A new recording file at `path`, opened for appending: never the file an
// earlier run wrote, which another user may have opened while it was open to
// them and would read our records through. Throws Unwritten when a folder on
// the way is another user's to change, when the path names anything but a
// regular file of ours with one name, or when the file cannot be made.
RegularFile openRecording(const std::filesystem::path& path) {
  if (std::optional<std::string> unsafe =
          PathSafety::firstUnsafeFolderAbove(path, PathSafety::StickyFolders::protect)) {
    throw Unwritten("lies under " + *unsafe + ",");
  }
  const FileDescriptor folder = openFolder(path);
  const std::string name = path.filename().string();
  // Twice at most: an earlier run's recording is removed once, and whatever
  // takes its name meanwhile is looked at as it was.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      std::optional<RegularFile> created =
          RegularFile::openAt(folder.get(), path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CREAT | O_EXCL, kRecordingMode);
      if (created) {
        // The umask may have taken bits from the mode, leaving even us unable to read it.
        ::fchmod(created->descriptor(), kRecordingMode);
        return std::move(*created);
      }
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::file_exists) throw Unwritten("cannot be created (" + error.code().message() + ")");
    }
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw Unwritten("cannot be looked at (" + systemText(errno) + ")");
    }
    if (std::optional<std::string> why = whyNotReplaced(status)) throw Unwritten(*why);
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      throw Unwritten("is an earlier recording that cannot be removed (" + systemText(errno) + ")");
    }
  }
  throw Unwritten("keeps being replaced by another file");
}

}  // namespace

EventRecorder::EventRecorder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  if (!path_) return;
  try {
    file_ = openRecording(*path_);
  } catch (const Unwritten& why) {
    refuse(*path_, why.what());
  } catch (const std::filesystem::filesystem_error& error) {
    refuse(*path_, "cannot be opened (" + error.code().message() + ")");
  }
}

std::string EventRecorder::line(std::uint64_t timestampMs, const std::string& event) {
  const nlohmann::ordered_json record = {{"ts", timestampMs}, {"event", event}};
  // ASCII alone: every other character is escaped, and a byte that is not
  // UTF-8 becomes U+FFFD, so that the line is valid JSON and nothing in it
  // turns a viewer's text around or breaks its line.
  return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

void EventRecorder::record(const std::string& event) const {
  if (!path_) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string text = line(static_cast<std::uint64_t>(now.count()), event);
  withLock(appendMutex_, [&] {
    if (!file_) return;
    // Deleted while the host runs: it stays deleted, and the space its records
    // took is given back rather than filled further.
    struct stat status {};
    if (::fstat(file_->descriptor(), &status) != 0 || status.st_nlink == 0) {
      file_.reset();
      return;
    }
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(file_->descriptor(), text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  });
}

}  // namespace vemora
