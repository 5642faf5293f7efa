#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vemora {

// The host's optional diagnostic log: every desktop service notes what it was
// asked to do and what it decided, one JSON object per line
// ({"ts":<ms since 1970>,"event":"<text>"}). Without a path every call does
// nothing, so callers never test for it. Shared by all services of one assembly
// and callable from any thread.
class EventRecorder {
 public:
  // Creates the path's missing folders and an empty file there (an existing file
  // is emptied); failures are ignored, and later records are then lost. A path
  // that leads to anything but a regular file records nothing.
  explicit EventRecorder(std::optional<std::filesystem::path> path = std::nullopt);

  // Appends one record. The file is opened and closed for every record, so others
  // may read, rotate or delete it; a deleted file is not recreated.
  void record(const std::string& event) const;

  const std::optional<std::filesystem::path>& path() const { return path_; }

  // The record line for `event` at `timestampMs`, line feed included. Quotes,
  // backslashes and control characters are escaped, so that every record is one
  // valid JSON object on one line: outside strings reach the log, and a raw line
  // feed would let them forge records.
  static std::string line(std::uint64_t timestampMs, const std::string& event);

 private:
  std::optional<std::filesystem::path> path_;
  bool refused_ = false;
  mutable std::mutex appendMutex_;
};

}  // namespace vemora
