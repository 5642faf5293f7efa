#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"

namespace vemora {

namespace {

// Every key the phone types is recorded: only we may read the recording.
constexpr mode_t kRecordingMode = 0600;

void refuse(const std::filesystem::path& path, const std::string& reason) {
  printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::error,
            "The event recording " + path.string() + " " + reason + " and is not written.");
}

// The recording file at `path`, opened for appending: a new one of ours, or the
// one of ours that is there, emptied. Nothing when the path names a file of
// another user or a second name of a file (which might be any file of ours);
// throws when it names anything but a regular file.
std::optional<RegularFile> openRecording(const std::filesystem::path& path) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW;
  try {
    std::optional<RegularFile> created = RegularFile::open(path, kAppend | O_CREAT | O_EXCL, kRecordingMode);
    // The umask may have taken bits from the mode, leaving even us unable to read it.
    if (created) ::fchmod(created->descriptor(), kRecordingMode);
    return created;
  } catch (const std::filesystem::filesystem_error& error) {
    if (error.code() != std::errc::file_exists) throw;
  }
  std::optional<RegularFile> existing = RegularFile::open(path, kAppend);
  if (!existing) return std::nullopt;
  const struct stat& status = existing->status();
  if (status.st_uid != ::geteuid()) {
    refuse(path, "belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    return std::nullopt;
  }
  if (status.st_nlink != 1) {
    refuse(path, "is one of " + std::to_string(status.st_nlink) + " names of a file");
    return std::nullopt;
  }
  ::ftruncate(existing->descriptor(), 0);
  ::fchmod(existing->descriptor(), kRecordingMode);
  return existing;
}

}  // namespace

EventRecorder::EventRecorder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  if (!path_) return;
  std::error_code ignored;
  if (path_->has_parent_path()) std::filesystem::create_directories(path_->parent_path(), ignored);
  try {
    file_ = openRecording(*path_);
  } catch (const std::filesystem::filesystem_error&) {
    // A path that is no regular file (a FIFO, a device, a folder) records nothing:
    // writing there could wait for a reader or feed a device.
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
