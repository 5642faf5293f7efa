#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"
#include "Base/Support/PrivateFolder.hpp"

namespace vemora {

namespace {

// Every key the phone types is recorded: only we may read the recording.
constexpr mode_t kRecordingMode = 0600;

void refuse(const std::filesystem::path& path, const std::string& reason) {
  printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::error,
            "The event recording " + lineSafe(path.string()) + " " + reason + " and is not written.");
}

std::filesystem::filesystem_error systemError(const std::string& action, const std::filesystem::path& path) {
  return {action, path, std::error_code(errno, std::generic_category())};
}

// A new recording file at `path`, opened for appending: never the file an
// earlier run wrote, which another user may have opened while it was open to
// them and would read our records through. Nothing when a folder on the way is
// another user's to change, or when the path names a file of another user or a
// second name of a file (which might be any file of ours) or anything but a
// regular file; throws when the folder cannot be made or opened.
std::optional<RegularFile> openRecording(const std::filesystem::path& path) {
  if (std::optional<std::string> unsafe =
          PathSafety::firstUnsafeFolderAbove(path, PathSafety::StickyFolders::protect)) {
    refuse(path, "lies under " + *unsafe + ",");
    return std::nullopt;
  }
  const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
  PrivateFolder::makeMissing(folderPath);
  const FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw systemError("Could not open the folder", folderPath);
  const std::string name = path.filename().string();
  // Twice at most: an earlier run's recording is removed once, and whatever
  // takes its name meanwhile is looked at as it was.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      std::optional<RegularFile> created =
          RegularFile::openAt(folder.get(), path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CREAT | O_EXCL, kRecordingMode);
      // The umask may have taken bits from the mode, leaving even us unable to read it.
      if (created) ::fchmod(created->descriptor(), kRecordingMode);
      return created;
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::file_exists) throw;
    }
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw systemError("Could not inspect the file", path);
    }
    // A FIFO could wait for a reader, a device be fed, a link lead anywhere.
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_uid != ::geteuid()) {
      refuse(path, "belongs to another user (uid " + std::to_string(status.st_uid) + ")");
      return std::nullopt;
    }
    if (status.st_nlink != 1) {
      refuse(path, "is one of " + std::to_string(status.st_nlink) + " names of a file");
      return std::nullopt;
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      throw systemError("Could not remove the earlier recording", path);
    }
  }
  return std::nullopt;
}

}  // namespace

EventRecorder::EventRecorder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  if (!path_) return;
  try {
    file_ = openRecording(*path_);
  } catch (const std::filesystem::filesystem_error&) {
    // A folder that cannot be made or opened records nothing, and so does a
    // path that is no regular file (a FIFO, a device, a folder): writing there
    // could wait for a reader or feed a device.
  }
}

std::string EventRecorder::line(std::uint64_t timestampMs, const std::string& event) {
  std::string result = "{\"ts\":" + std::to_string(timestampMs) + ",\"event\":\"";
  result.reserve(result.size() + event.size() + 3);
  for (char c : event) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '"':
        result += "\\\"";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          result += escaped;
        } else {
          result += c;
        }
    }
  }
  result += "\"}\n";
  return result;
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
