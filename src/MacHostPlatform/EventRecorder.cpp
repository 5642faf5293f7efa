#include "MacHostPlatform/EventRecorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/RegularFile.hpp"

namespace vemora {

EventRecorder::EventRecorder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  if (!path_) return;
  std::error_code ignored;
  if (path_->has_parent_path()) std::filesystem::create_directories(path_->parent_path(), ignored);
  try {
    RegularFile::open(*path_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  } catch (const std::filesystem::filesystem_error&) {
    // A path that is no regular file (a FIFO, a device, a folder) records nothing:
    // writing there could wait for a reader or feed a device.
    refused_ = true;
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
  if (!path_ || refused_) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string text = line(static_cast<std::uint64_t>(now.count()), event);
  withLock(appendMutex_, [&] {
    // An existing file only: a log deleted while the host runs stays deleted.
    std::optional<RegularFile> file;
    try {
      file = RegularFile::open(*path_, O_WRONLY | O_APPEND | O_NOFOLLOW);
    } catch (const std::filesystem::filesystem_error&) {
      return;
    }
    if (!file) return;
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(file->descriptor(), text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  });
}

}  // namespace vemora
